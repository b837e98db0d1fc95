// Reading TIFF directories from the input slot, and the list operations.
//
// A directory's entries are all read before any of its values, then each
// out-of-line value is fetched from its offset. Before a value block is
// allocated the reader makes sure the file actually holds that many bytes at
// that offset: a corrupt count must not make the program reserve gigabytes
// only to fail on the read that follows. The failure is the same end-of-file
// error the read itself would give.
//
// That check bounds each value, not their sum: in a 1 MB file, 500 entries
// naming the same 1 MB block would each pass it and together take 500 MB.
// So the blocks are counted, and once they would exceed the source's length
// the source is read whole into one image and every further value is a view
// into it. Real files never get there (their values do not overlap), so
// they are read as before: only their metadata, value by value.
#include "tiff_ifd.h"

#include "fatal.h"
#include "guarded_io.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace shotmeta {

namespace {

// Bytes of own value blocks given to the current source so far.
std::uint64_t own_value_bytes = 0;
// The whole source, once its values would outgrow its length; then the
// source's length for every check.
std::unique_ptr<unsigned char[], free_deleter> source_image;
std::uint64_t source_image_length = 0;
// The input window the image holds (see set_input_window). A source read in
// several windows (the four TIFF structures of a CR3) keeps the images of
// the windows before, as their values may be views into them.
long source_image_origin = 0;
std::vector<std::unique_ptr<unsigned char[], free_deleter>> earlier_images;

// Puts an image of another window aside, so that the current window gets
// one of its own.
void retire_image_of_other_window() {
    if (source_image && source_image_origin != input_origin) {
        earlier_images.push_back(std::move(source_image));
        source_image_length = 0;
    }
}

// The length comes from fstat where the stream has a regular file under it:
// a seek to the end would throw away the stream's buffer and cost a seek and
// a read of the directory again for every value. Any other stream (one in
// memory has no descriptor) is measured by that seek.
long input_length() {
    retire_image_of_other_window();
    if (source_image) {
        return static_cast<long>(source_image_length);
    }
    if (input_window_length != 0) {
        return static_cast<long>(input_window_length);
    }
    struct stat status {};
    const int fd = fileno(in_file);
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<long>(status.st_size);
    }
    seek_input(0, SEEK_END);
    return std::ftell(in_file);
}

// Ends the program with the guarded reader's own end-of-file error when the
// input holds fewer than size bytes from offset on.
void require_input_bytes(std::uint32_t offset, std::uint32_t size) {
    const long end = input_length();
    if (end >= 0 && static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(end)) {
        // At the end of the file, this read reports the end-of-file error.
        seek_input(0, SEEK_END);
        read_u8();
    }
}

// Reads the whole input, `length` bytes, into source_image. The stream's
// position does not matter afterwards: read_ifd seeks before every read.
void read_source_image(std::uint64_t length) {
    // A length of 0 still gets a block, so that the image exists.
    source_image.reset(static_cast<unsigned char *>(malloc_or_exit(length + 1)));
    source_image_length = length;
    source_image_origin = input_origin;
    seek_input(0, SEEK_SET);
    read_exact(source_image.get(), length);
}

void load_value(ifd_entry &entry) {
    const std::uint64_t size = std::uint64_t{entry.count} * type_size[entry.type];
    if (size > UINT32_MAX) {
        // The count would not match the bytes that could be written for it.
        fatal("IFD entry with tag %X has too many values (%lu of %u bytes each)", entry.tag,
              static_cast<unsigned long>(entry.count), type_size[entry.type]);
    }
    entry.size = static_cast<std::uint32_t>(size);
    if (entry.size <= 4) {
        return;
    }
    const std::uint32_t offset = get_u32(byte_order, entry.raw + 8);
    require_input_bytes(offset, entry.size);
    if (!source_image) {
        const long length = input_length();
        if (length < 0 || own_value_bytes + entry.size <= static_cast<std::uint64_t>(length)) {
            own_value_bytes += entry.size;
            seek_input(static_cast<long>(offset), SEEK_SET);
            entry.block.reset(static_cast<unsigned char *>(malloc_or_exit(entry.size)));
            read_exact(entry.block.get(), entry.size);
            return;
        }
        read_source_image(static_cast<std::uint64_t>(length));
        // Against the image now, should the file have changed meanwhile.
        require_input_bytes(offset, entry.size);
    }
    entry.view = source_image.get() + offset;
}

} // namespace

entry_list read_ifd(std::uint32_t offset) {
    seek_input(static_cast<long>(offset), SEEK_SET);
    const std::uint32_t n = read_u16(byte_order);
    if (n == 0) {
        fatal("Empty IFD structure encountered");
    }
    entry_list list;
    for (std::uint32_t i = 0; i < n; ++i) {
        ifd_entry &entry = list.emplace_back();
        read_exact(entry.raw, sizeof entry.raw);
        entry.tag = get_u16(byte_order, entry.raw);
        entry.type = get_u16(byte_order, entry.raw + 2);
        entry.count = get_u32(byte_order, entry.raw + 4);
        if (!valid_type(entry.type)) {
            fatal("IFD entry with tag %X has invalid type %d", entry.tag, static_cast<int>(entry.type));
        }
    }
    for (ifd_entry &entry : list) {
        load_value(entry);
    }
    return list;
}

void make_value_own(ifd_entry &entry) {
    if (entry.size <= 4 || entry.block) {
        return;
    }
    entry.block.reset(static_cast<unsigned char *>(malloc_or_exit(entry.size)));
    std::memcpy(entry.block.get(), entry.view, entry.size);
    entry.view = nullptr;
}

std::uint64_t source_length() {
    const long length = input_length();
    return length < 0 ? 0 : static_cast<std::uint64_t>(length);
}

bool read_source_bytes(std::uint64_t offset, std::uint32_t size, unsigned char *out) {
    if (offset + size > source_length()) {
        return false;
    }
    if (source_image) {
        std::memcpy(out, source_image.get() + offset, size);
    } else {
        seek_input(static_cast<long>(offset), SEEK_SET);
        read_exact(out, size);
    }
    return true;
}

void release_source_values() {
    own_value_bytes = 0;
    source_image.reset();
    source_image_length = 0;
    source_image_origin = 0;
    earlier_images.clear();
}

ifd_entry new_entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count) {
    assert(type >= 1 && type <= 12);
    ifd_entry entry;
    entry.tag = tag;
    entry.type = type;
    entry.count = count;
    put_u16(byte_order, entry.raw, tag);
    put_u16(byte_order, entry.raw + 2, type);
    put_u32(byte_order, entry.raw + 4, count);
    entry.size = count * type_size[type];
    if (entry.size > 4) {
        entry.block.reset(static_cast<unsigned char *>(malloc_or_exit(entry.size)));
    }
    return entry;
}

ifd_entry *find_entry(std::uint32_t tag, std::uint32_t type, entry_list &list) {
    for (ifd_entry &entry : list) {
        if (entry.live == 0) {
            continue;
        }
        if (entry.tag > tag) {
            return nullptr;
        }
        if (entry.tag == tag && (type == 0 || entry.type == type)) {
            return &entry;
        }
    }
    return nullptr;
}

ifd_entry &insert_entry(ifd_entry entry, entry_list &list) {
    auto at = list.begin();
    while (at != list.end() && (at->live == 0 || at->tag < entry.tag)) {
        ++at;
    }
    return *list.insert(at, std::move(entry));
}

std::uint32_t live_count(const entry_list &list) {
    std::uint32_t n = 0;
    for (const ifd_entry &entry : list) {
        n += entry.live != 0 ? 1 : 0;
    }
    return n;
}

} // namespace shotmeta
