// TIFF directories (IFDs) in memory.
//
// In the NEF/TIFF mode every directory that is copied is held as a list of
// entry records, each with its value loaded, in the byte order of the source
// (which is also the byte order of the output, so nothing is ever converted).
// Entries read from a file stand in file order; entries added later go in by
// tag. An entry that is dropped stays in its list with its data (the ISO fix
// still reads a dropped MakerNote) and is passed over by every operation.
//
// The reader follows no next-directory link: only directories named by a
// pointer entry are read, by the caller.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>

namespace shotmeta {

// Bytes per value of the twelve TIFF field types (BYTE .. DOUBLE); entry 0
// is never used.
inline constexpr std::uint32_t type_size[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

inline constexpr bool valid_type(std::uint32_t type) {
    return type >= 1 && type <= 12;
}

struct free_deleter {
    void operator()(unsigned char *p) const noexcept { std::free(p); }
};

// One directory entry.
struct ifd_entry {
    // 1 while the entry belongs to its directory, 0 once dropped.
    std::uint16_t live = 1;
    // The entry as it stands in a directory, in byte_order: tag, type, count,
    // value-or-offset. Written back unchanged for values of up to 4 bytes.
    unsigned char raw[12] = {};
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    // count * type_size[type]; entries whose product does not fit in 32 bits
    // are refused by the reader, so this is always the true byte count.
    std::uint32_t size = 0;
    // Position of the entry in the output file, set when it is written.
    long out_pos = 0;
    // The out-of-line value (size > 4) in a block of its own; empty for
    // inline values and for values seen through `view`.
    std::unique_ptr<unsigned char[], free_deleter> block;
    // Or the out-of-line value as a view into the image of the whole source
    // (see read_ifd), shared with any entry whose value overlaps it: never
    // written through; make_value_own gives the entry a copy to change.
    const unsigned char *view = nullptr;

    // The value's bytes: the last four bytes of raw when the value fits
    // there, else the entry's own block or its view, size bytes.
    const unsigned char *data() const {
        if (size <= 4) {
            return raw + 8;
        }
        return block ? block.get() : view;
    }
    // The same bytes to change: an inline value or an own block (a view is
    // given one by make_value_own first).
    unsigned char *writable_data() { return size <= 4 ? raw + 8 : block.get(); }
};

// A directory. std::list keeps every record at its address, so a pointer to
// an entry (the MakerNote's, for instance) stays valid while entries are
// inserted.
using entry_list = std::list<ifd_entry>;

// Reads the directory at the given file offset of the input slot with every
// value loaded. Ends the program on an empty directory, an invalid type, a
// value that does not fit in 32 bits, or a directory or value that reaches
// beyond the end of the file.
//
// Memory stays bounded by the source: each value gets a block of its own
// while all such blocks together stay within the source's length; a file
// whose values overlap beyond that (many entries naming one large block)
// is read whole, once, and its further values become views into that image.
// So the values of one source never take more than twice its length (three
// times with the copy a moved MakerNote may need, make_value_own), and the
// messages are those of any other file.
entry_list read_ifd(std::uint32_t offset);

// Gives an entry whose value is a view a block of its own with the same
// bytes, so that it can be changed without changing the entries that share
// them. No effect on other entries.
void make_value_own(ifd_entry &entry);

// The source's length in bytes, as the reader checks values against it.
std::uint64_t source_length();

// Copies `size` bytes of the source from `offset` on into out: for the data
// a MakerNote references beyond its count. False, with nothing read, when
// the source does not hold them all.
bool read_source_bytes(std::uint64_t offset, std::uint32_t size, unsigned char *out);

// Forgets the value blocks counted for the current source and releases the
// image of the whole source. Only once no entry of it is used any more.
void release_source_values();

// A live entry with a zero value; type is SHORT .. DOUBLE, never from input.
// An out-of-line value's block is allocated, its contents undefined.
ifd_entry new_entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count);

// The first live entry with this tag and, unless type is 0, this type. The
// search stops at the first greater tag: TIFF directories are sorted.
ifd_entry *find_entry(std::uint32_t tag, std::uint32_t type, entry_list &list);

// Links the entry in front of the first live entry whose tag is not smaller.
ifd_entry &insert_entry(ifd_entry entry, entry_list &list);

// Number of live entries.
std::uint32_t live_count(const entry_list &list);

} // namespace shotmeta
