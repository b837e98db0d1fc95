// TIFF through libtiff: several pages, every compression libtiff was
// built with.
//
// Strip and tile images in the common layouts (and strips of separate
// planes) are read row by row into the library's layout: grey and palette
// 1/2/4/8 bits (2-bit as 4 bpp), 16-bit grey as 48 bpp, grey with alpha as
// 32 or 64, RGB(A) 8 and 16 bits as 24/32/48/64, grey and RGB(A) of 9 to
// 15 bits widened to 16; colour premultiplied by an associated alpha is
// divided back. Everything else libtiff can render (tiled planes, YCbCr,
// CMYK, ...) goes through its RGBA reader and
// comes out as 24 bpp, or 32 with an extra sample. Writes 1/4/8 bpp
// palette, 24, 32, 48 and 64 bpp with the compression of the options
// (none, the default, lzw, deflate, packbits, jpeg for 8 and 24 bpp).
//
// Reading a file goes through the direct hooks: libtiff reads what it
// needs at a position (the directory wherever it lies, each compressed
// strip into its own reused buffer), and uncompressed strips of the plain
// layouts are read straight into the output rows, so no copy of the whole
// file is made. A handle over bytes in memory, the image count, the
// colour profile and orient=auto work on the handle's copy of the whole
// file, which libtiff is handed as an already mapped file. libtiff's
// messages are silenced (errors become our codes) and its allocations
// limited.
//
// The files: tiff_open.cpp (libtiff over the bytes in memory),
// tiff_page.cpp (the page and the header entries), tiff_samples.cpp (sample
// conversion), tiff_read.cpp (the pixels), tiff_write.cpp (the writer).
#include "tiff_internal.h"

namespace pxk {

const Codec tiff_codec = {
    tiff::tiff_info,   tiff::tiff_pixels,      tiff::tiff_count,         tiff::tiff_write,
    tiff::tiff_colour, tiff::tiff_info_direct, tiff::tiff_pixels_direct, true};

} // namespace pxk
