// What the TIFF files share: the view of a file that libtiff reads, the
// page description, the sample conversions the readers call, and the
// entries of the codec record (tiff.cpp).
#pragma once

#include "private.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pxk::tiff {

// The file as libtiff reads it: a FileSource (bytes in memory, or the
// handle's first bytes and reads at a position from the open file) and the
// position libtiff has sought to. Bytes in memory are also handed to
// libtiff as a mapped file, so it decodes strips from them in place; an
// open file is read with pread, each strip into libtiff's own raw buffer.
struct MemFile {
    const FileSource *src = nullptr;
    bool mapped = false;
    toff_t pos = 0;
    int damage = PXK_OK; // set from libtiff's warnings, see read_warning
    // A read of the open file that failed: the file shrank since its size
    // was taken (PXK_ERR_TRUNCATED) or could not be read (PXK_ERR_READ).
    // libtiff only sees a short read; this is the error to report.
    int io_error = PXK_OK;
};

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

// What libtiff is given for the callbacks that have nothing to do,
// and its error handler: errors travel as our codes instead.
inline void mem_unmap(thandle_t, tdata_t, toff_t) {}
inline int quiet(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// Opens src for reading through libtiff; map: src is bytes in memory that
// libtiff may use as a mapped file.
TiffPtr open_tiff(const FileSource &src, bool map, MemFile &m);

// Runs f, a read through libtiff; once a read of the open file failed,
// the result is that read's error, whatever libtiff made of the short
// read (it may even have carried on without the bytes).
template <typename F> void reading(const MemFile &m, F &&f) {
    try {
        f();
    } catch (const Error &) {
        if (m.io_error != PXK_OK)
            fail(m.io_error);
        throw;
    }
    if (m.io_error != PXK_OK)
        fail(m.io_error);
}

// Layouts read natively that convert_row treats apart from plain grey,
// palette and RGB samples.
// cmyk_raw and lab hand out the file's own samples for the colour
// conversion (CMYK through its profile with colour=srgb, CIELab always).
enum class Kind { plain, cmyk, cmyk_raw, lab, palette16 };

struct Page {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t extra = 0;
    bool associated = false; // colour premultiplied by the (first) extra sample
    bool native = false;     // read strip by strip in the file's layout, else via RGBA
    bool is_signed = false;  // two's complement samples, offset by half the range
    Kind kind = Kind::plain;
    std::uint16_t file_bps = 1; // bits a sample in the file; 2 and 4 (RGB) widened to bps 8, 9 to 15 to 16
    const std::uint16_t *cmap[3] = {}; // colour map of a 16-bit palette page (libtiff's)
    bool cmap8 = false;                // a map of 8-bit values in 16-bit fields
    int bpp = 0;
};

inline std::uint8_t map_to8(std::uint16_t v, bool eight) {
    return static_cast<std::uint8_t>(eight ? v : (v * 255u + 32767u) / 65535u);
}

// srgb: colour=srgb asks, so CMYK with a CMYK profile is handed out as inks.
Page describe(TIFF *t, bool srgb);

void select_page(TIFF *t, const MemFile &m, int index);

// Colour stored premultiplied by alpha back to plain colour, as the
// library's 32 and 64 bpp layouts hold it.
template <typename T> T unpremultiply(unsigned c, unsigned a, unsigned full) {
    if (a == 0)
        return 0;
    return static_cast<T>(std::min<unsigned long>(full, (static_cast<unsigned long>(c) * full + a / 2) / a));
}

// One row of the file's contiguous samples (line bytes) into the layout.
void convert_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line,
                 std::uint8_t *dst);

// n samples of `bits` bits (packed most significant bit first, the row
// `line` bytes long) scaled to `to_bits` bits, every step-th element of out.
template <typename T>
void unpack(const std::uint8_t *src, std::size_t line, unsigned bits, std::size_t n, unsigned to_bits, T *out,
            std::size_t step) {
    if (bits == 0 || bits > 16) // describe() lets no other width come here
        fail(PXK_ERR_UNSUPPORTED);
    const unsigned max = (1u << bits) - 1;
    const unsigned full = (1u << to_bits) - 1;
    std::size_t bit = 0;
    for (std::size_t i = 0; i < n; ++i, bit += bits) {
        unsigned v = 0;
        for (unsigned k = 0; k < bits; ++k) {
            const std::size_t b = bit + k;
            const unsigned byte = b / 8 < line ? src[b / 8] : 0;
            v = (v << 1) | ((byte >> (7 - b % 8)) & 1u);
        }
        out[i * step] = static_cast<T>((v * full + max / 2) / max);
    }
}

// Two's complement samples offset by half their range, in place.
void unsign(const Page &p, std::uint8_t *row, std::size_t n_samples);

// One row in the file's layout, widened or offset first where it needs to be.
void emit_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line, std::uint8_t *dst,
              std::vector<std::uint8_t> &scratch);

// Whole Deflate strips of 8-bit interleaved grey, palette, RGB(A) decoded
// by us into out (tiff_deflate.cpp); false, with nothing done, for a page
// of another kind. line: the bytes of a row, rps: rows a strip.
bool read_deflate_strips(TIFF *t, const MemFile &m, const Page &p, const Info &info, std::size_t line,
                         std::uint32_t rps, std::uint8_t *out);

// The codec entries.
void tiff_info(Bytes f, const Options &opt, Info &info);
void tiff_pixels(Bytes f, const Options &opt, const Info &info, Pixels out);
// The same over the open file: the header and the pixels read where they
// lie, with no copy of the whole file.
void tiff_info_direct(const FileSource &src, const Options &opt, Info &info);
void tiff_pixels_direct(const FileSource &src, const Options &opt, const Info &info, Pixels out);
void tiff_colour(Bytes f, const Options &opt, ColourInfo &colour);
int tiff_count(Bytes f);
void tiff_write(std::FILE *out, const char *, const Options &opt, const ImageView &img);

} // namespace pxk::tiff
