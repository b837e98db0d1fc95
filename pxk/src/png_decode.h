// The fast path of the PNG reader (png_decode.cpp), for png.cpp.
#pragma once

#include "private.h"

namespace pxk {

// What png.cpp learnt from the header for the fast path: an 8-bit,
// non-interlaced picture of 1 (grey or palette indices), 3 (RGB) or 4
// (RGBA) channels without tRNS.
struct PngFastLayout {
    int width;
    int height;
    int channels;
};

// Decodes the image data of the whole file `file` into out (bottom row
// first, blue before red, every byte written, padding zeroed) with one
// inflate of the joined IDAT chunks and our own unfiltering. Answers false,
// having written anything or nothing to out, for a file it leaves to
// libpng: any IDAT chunk cut short or failing its CRC, a zlib stream that
// is not clean and exact (bad data, too short, too long, a window below
// 32 KiB), an unknown filter type. libpng then gives today's answer for it.
bool png_decode_fast(Bytes file, const PngFastLayout &layout, Pixels out);

// The same from a file not read into memory: the IDAT chunks are found
// with small reads and their data read straight into out (the picture is
// written over them once they are inflated), or into a buffer of their own
// when the file is larger than the picture. Also false for a file that now
// ends before its chunks do or cannot be read: the whole-file reader then
// answers it.
bool png_decode_direct(const FileSource &src, const PngFastLayout &layout, Pixels out);

} // namespace pxk
