// Pixel rearrangement workers behind PXK_Reflect, PXK_Rotate and
// PXK_PaletteDataTo24bpp.
//
// They work on raw pixel buffers in the codec's layout: `height` rows of
// transform_row_stride(width, bpp) bytes each (padded to 4 bytes), 1 and 4
// bpp with the first pixel in the most significant bits, 8..64 bpp whole
// bytes per pixel. They know nothing of REXX; the handlers in
// transform_handlers.cpp fetch the buffers from variables and put them back.
//
// Every buffer these workers allocate comes from pxkmem, so a buffer they
// hand back is released with pxkmem_free. No worker hands back a byte that
// nothing wrote: row padding the layout leaves open is written as zero, so
// what goes into a REXX variable is always defined.
#pragma once

#include "pxkmem.h"

#include <pxk.h>

#include <cstdint>

namespace pxkfuncs {

// Bytes of one pixel row, padded to a multiple of 4, or -1 when the width
// and depth give no sensible row (non-positive values, or more bytes than a
// signed 32-bit size can count).
std::int64_t transform_row_stride(std::int64_t width, std::int64_t bpp);

// Byte count of a whole image of that geometry, or -1 as above (also when
// the product does not fit a signed 32-bit size, the allocator's limit).
std::int64_t transform_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp);

// Whether mirror_rows and transpose_image rearrange this depth: 1, 4, 8, 24,
// 32, 48 and 64. flip_rows moves whole rows and works for any depth.
bool transform_depth_supported(int bpp);

// Exchanges row k with row height-1-k for every k below the middle (whole
// rows, padding included). Returns false, with the image unchanged, when
// its scratch row cannot be allocated.
bool flip_rows(const ImageHeader &header, unsigned char *data);

// Reverses every row left to right (pixel j becomes pixel width-1-j); the
// padding of each row becomes zero. Depths outside
// transform_depth_supported leave the rows unchanged. Returns false, with
// the image unchanged, when its scratch row cannot be allocated.
bool mirror_rows(const ImageHeader &header, unsigned char *data);

// Writes the transposition of `source` (width x height) into `target`,
// which holds transform_row_stride(height, bpp) * width bytes: target pixel
// (row r, column c) = source pixel (row c, column r). Every target byte is
// written, padding as zero. For a depth outside transform_depth_supported
// nothing is written, so callers check the depth first. The caller swaps
// width and height afterwards.
void transpose_image(const ImageHeader &header, const unsigned char *source, unsigned char *target);

// Replaces 1, 4 or 8 bpp palette indices by the blue, green, red bytes of
// their palette entries. On success `data` and `size` name a new pxkmem
// buffer of transform_row_stride(width, 24) * height bytes, the old one is
// released and header.bpp is 24. 24 bpp data is left as it is (success).
// Returns false, keeping data, size and header, when the new buffer cannot
// be allocated or the depth is none of those.
bool expand_palette_data(ImageHeader &header, const Palette &palette, PxkBuffer &data, std::int32_t &size);

// The angle reduced into one turn, 0..359; negative angles count the other
// way (-90 gives 270, 450 gives 90). Whole turns give 0.
int normalise_angle(int angle);

// Transposes into a new pxkmem buffer of transform_row_stride(height, bpp)
// * width bytes, releases the old one and swaps width and height. Returns
// false, with everything unchanged, when the depth is not one
// transform_depth_supported accepts, the new size does not fit a signed
// 32-bit count, or the buffer cannot be allocated.
bool transpose_data(ImageHeader &header, PxkBuffer &data, std::int32_t &size);

// Turns the image by 90, 180 or 270 degrees: after 90 the pixel at buffer
// row r, column c is the former pixel at row c, column width-1-r. With row
// 0 on top that is a counter-clockwise turn; with the codec's rows, bottom
// row first, it is clockwise on screen. Other angles, an unsupported depth
// or a failed allocation answer false. 90 and 270 then leave everything
// unchanged; 180 works in place and may leave the buffer half turned (the
// handler then writes nothing back).
bool rotate_image(ImageHeader &header, PxkBuffer &data, std::int32_t &size, int angle);

} // namespace pxkfuncs
