// The EXIF block of the NEF/TIFF mode: the directories read from the source,
// laid out as one TIFF structure behind the EXIF segment header.
//
// Layout, offsets from the TIFF header (tiff_base): the header's IFD0 offset
// (always 8), then IFD0, the EXIF directory, the Interoperability directory
// and the GPS directory, each directly followed by its value area. Values
// are padded to even offsets; no directory is chained (no IFD1, no
// thumbnail). Values are written as held, in the source's byte order.
#pragma once

#include "tiff_ifd.h"

#include <cstdint>

namespace shotmeta {

// The largest segment length accepted for the EXIF segment.
inline constexpr long MAX_EXIF_SEGMENT_LENGTH = 65533;

// The segment length the block of the current lists would have, the
// MakerNote counted as it stands.
std::uint64_t exif_segment_length();

// With the output just past the segment header (offset 16): writes the TIFF
// structure, links the directories and fills in the segment length. Ends
// the program when the block does not fit a JPEG segment.
void write_exif_block();

// Writes one directory and its value area at the end of the output and
// records each written entry's position in out_pos.
void write_ifd(entry_list &list);

// Points the already written pointer entry `tag` of `list` at the current
// end of the output, where the next directory will start.
void patch_ifd_pointer(std::uint32_t tag, entry_list &list);

// Rebases the out-of-line offsets of the MakerNote's directory for the
// position the output stands at: the offset fields the extent walk found
// (carried_note), or else those of its first directory. 0 when done (or nothing to do for a
// MakerNote with its own TIFF header), -1 for a MakerNote this program
// cannot move. Touches nothing beyond the MakerNote's data.
int relocate_makernote();

} // namespace shotmeta
