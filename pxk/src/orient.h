// The Exif orientation: finding it in a file and applying it to pixels.
//
// Values as Exif (TIFF tag 274) defines them, the transform that turns the
// stored picture into the one a viewer shows:
//   1 as stored            2 mirrored left-right    3 turned 180 degrees
//   4 mirrored top-bottom  5 transposed (mirrored along the main diagonal)
//   6 turned 90 degrees clockwise    7 transversed (along the other one)
//   8 turned 90 degrees anticlockwise
// 5 to 8 swap width and height. Any other value counts as 1.
#pragma once

#include "private.h"

namespace pxk {

// The orientation in a TIFF-structured Exif block ("II*\0" or "MM\0*" and
// the first directory), 1 when it has none or cannot be read.
int exif_block_orientation(Bytes tiff);
// The orientation a JPEG's Exif segment, a PNG's eXIf chunk or the TIFF
// directory of image `index` holds; 1 when there is none.
int jpeg_orientation(Bytes file);
int png_orientation(Bytes file);
int tiff_orientation(Bytes file, int index);

inline bool swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Write src, a picture of sw x sh pixels as stored (the library's layout:
// bottom row first, rows padded), into dst turned upright by the
// orientation; dst has the dimensions the orientation gives.
void apply_orientation(const std::uint8_t *src, int sw, int sh, int bpp, int orientation, std::uint8_t *dst);

} // namespace pxk
