// The true extent of a MakerNote, and the copy that carries it.
//
// A MakerNote is one EXIF value with a byte count, but its directory may name
// bytes that lie beyond that count: Nikon's cameras and raw converters put
// NEFBitDepth, the PreviewIFD with its image and the NikonScanIFD behind the
// counted bytes. Copied by its count alone, such a MakerNote points at
// whatever follows it in the new block. So before the copy its directory is
// walked as its layout describes, with every directory it nests, and what
// lies outside the count is read from the source and carried along:
//
// - Ranges that start within the counted bytes, or at most a few bytes after
//   what is already carried, extend the MakerNote contiguously: their
//   offsets keep their meaning in every layout.
// - Ranges further away (a preview image elsewhere in the file) are placed
//   behind it, each group of adjacent ranges in one piece, and the offsets
//   that name them are rewritten.
// - What cannot come along (it lies outside the source file, it is no
//   directory one can read, or the segment has no room for it) is removed
//   from its directory, so that no offset points at foreign bytes; the
//   caller prints the lines this returns.
//
// A MakerNote whose every value lies within its count, with no nested
// directory (or, with its own TIFF header, all nested directories within the
// count too), comes out byte for byte as before.
//
// A layout is one row: where the offsets count from, where the directory
// stands, its byte order, and which tags name nested directories or blocks
// of data. Makers are added as rows.
#pragma once

#include "tiff_ifd.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shotmeta {

// Where the offsets in a MakerNote's directories count from.
enum class offsets_from : std::uint8_t {
    source_tiff_header,   // the source's TIFF header: they move with the MakerNote
    makernote_start,      // the MakerNote's first byte: valid wherever it lands
    embedded_tiff_header, // a TIFF header inside the MakerNote, at base_at
};

// A tag whose LONG (or IFD) value, count 1, is the offset of a nested
// directory. The name is the one WARNING lines use.
struct nested_directory_tag {
    std::uint16_t tag;
    const char *name;
};

// Two tags of one directory, SHORT or LONG with count 1, that give the
// offset and the length of a block of data (a preview image).
struct data_block_tags {
    std::uint16_t offset_tag;
    std::uint16_t length_tag;
    const char *name;
};

struct makernote_layout_row {
    const char *name;
    offsets_from base;
    // embedded_tiff_header: where that header stands in the MakerNote; its
    // byte order is the directories' and its IFD offset names the
    // directory. Unused otherwise.
    std::uint32_t base_at;
    // The other bases: where the directory starts in the MakerNote.
    std::uint32_t directory_at;
    // The other bases: BYTE_ORDER_MM or BYTE_ORDER_II, or 0 for the source's.
    std::uint32_t byte_order;
    // In any of the layout's directories.
    std::span<const nested_directory_tag> nested;
    std::span<const data_block_tags> blocks;
};

// The three Nikon layouts: a directory at byte 0; "Nikon\0" and a directory
// at byte 8 (both counting from the source's TIFF header); "Nikon\0" and a
// TIFF header at byte 10.
extern const makernote_layout_row NIKON_BARE_LAYOUT;
extern const makernote_layout_row NIKON_HEADER_LAYOUT;
extern const makernote_layout_row NIKON_EMBEDDED_LAYOUT;

// The row of a makernote_layout() code, or null for MAKERNOTE_NONE.
const makernote_layout_row *nikon_layout_row(std::uint32_t layout);

// What the walk leaves for the write: when `walked`, relocate_makernote moves
// exactly the 32-bit fields at these positions of the MakerNote's value (in
// `order`) by its delta, instead of walking the first directory itself.
struct carried_makernote {
    bool walked = false;
    std::uint32_t order = 0;
    std::vector<std::uint32_t> source_offset_fields;
};
extern carried_makernote carried_note;

// Walks the MakerNote `note` (a live entry whose value stands at the offset
// in its raw field) as `row` describes, carries what its directories
// reference outside its count, and grows its count to match, within `room`
// bytes for the whole value. Reads from the input slot, which must still
// hold the source. Returns the WARNING lines for what was left out (empty
// when nothing was). A main directory that cannot be walked leaves
// everything as it is: the write then reports or copies it as before.
std::string carry_makernote_extent(const makernote_layout_row &row, ifd_entry &note, std::uint64_t room);

// For the MakerNote of the EXIF directory (makernote_entry): the room is what
// the segment has left once everything else is counted. Nothing for a
// dropped MakerNote, one the program does not recognise, or a block that is
// too large already (the write then refuses it as before).
std::string carry_makernote();

} // namespace shotmeta
