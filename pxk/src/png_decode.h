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
// first, blue before red, every byte written, padding zeroed), inflating
// the IDAT chunks' data as one stream and unfiltering each row as it
// comes. Answers false, having written anything or nothing to out, for a
// file it leaves to libpng: any IDAT chunk cut short or failing its CRC, a
// zlib stream that is not clean and exact (bad data, too short, too long,
// a window below 32 KiB, a preset dictionary), an unknown filter type.
// libpng then gives today's answer for it.
bool png_decode_fast(Bytes file, const PngFastLayout &layout, Pixels out);

// The same from a file not read into memory: the chunks are walked with
// small reads and the IDAT data read in pieces as the inflate needs them.
// Also false for a file that now ends before its chunks do or cannot be
// read: the whole-file reader then answers it.
bool png_decode_direct(const FileSource &src, const PngFastLayout &layout, Pixels out);

} // namespace pxk
