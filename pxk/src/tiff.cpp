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
// Reading works on the file mapped in memory; libtiff's messages are
// silenced (errors become our codes) and its allocations limited.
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

namespace pxk {
namespace {

struct MemFile {
    Bytes file;
    toff_t pos = 0;
    int damage = PXK_OK; // set from libtiff's warnings, see read_warning
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    if (n < 0 || m->pos >= m->file.size())
        return 0;
    const std::size_t k =
        std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(m->file.size() - m->pos));
    std::memcpy(buf, m->file.data() + m->pos, k);
    m->pos += k;
    return static_cast<tsize_t>(k);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->file.size() : 0;
    if (off > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemFile *>(h)->file.size();
}
int mem_map(thandle_t h, tdata_t *base, toff_t *size) {
    auto *m = static_cast<MemFile *>(h);
    *base = const_cast<std::uint8_t *>(m->file.data());
    *size = m->file.size();
    return 1;
}
void mem_unmap(thandle_t, tdata_t, toff_t) {}

int quiet(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// libtiff recovers from a directory whose tag data it cannot read by
// ignoring the tag, and may then guess: a palette picture without its
// colour map becomes grey. Such a picture would be silently wrong, so the
// warnings that report it turn into errors. A tag outside the file means
// a truncated file:
//   IO error during reading of "ColorMap"; tag ignored
int read_warning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
    char msg[512];
    if (std::vsnprintf(msg, sizeof msg, fmt, ap) < 0)
        return 1;
    const std::string text(msg);
    if (text.find("tag ignored") == std::string::npos)
        return 1;
    auto *m = static_cast<MemFile *>(user);
    if (text.find("IO error") != std::string::npos) {
        m->damage = PXK_ERR_TRUNCATED;
        return 1;
    }
    for (const char *tag :
         {"\"ColorMap\"", "\"BitsPerSample\"", "\"SampleFormat\"", "\"ExtraSamples\"", "\"StripOffsets\"",
          "\"StripByteCounts\"", "\"TileOffsets\"", "\"TileByteCounts\""}) {
        if (text.find(tag) != std::string::npos && m->damage == PXK_OK)
            m->damage = PXK_ERR_CORRUPT;
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

TiffPtr open_tiff(Bytes f, MemFile &m) {
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M')))
        fail(PXK_ERR_NOT_TYPE);
    m.file = f;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o)
        fail(PXK_ERR_NOMEM);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), 256 << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), read_warning, &m);
    TIFF *t = TIFFClientOpenExt("pxk", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                mem_unmap, o.get());
    if (t == nullptr)
        fail(f.size() < 16 || m.damage == PXK_ERR_TRUNCATED ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
    TiffPtr own(t);
    if (m.damage != PXK_OK)
        fail(m.damage);
    return own;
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

// Some old writers put 8-bit values in the 16-bit colour map.
bool map_is_8bit(const std::uint16_t *r, const std::uint16_t *g, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
            return false;
    return true;
}
std::uint8_t map_to8(std::uint16_t v, bool eight) {
    return static_cast<std::uint8_t>(eight ? v : (v * 255u + 32767u) / 65535u);
}

// The page's embedded ICC profile (tag 34675), empty when none.
std::vector<std::uint8_t> page_icc(TIFF *t) {
    std::uint32_t n = 0;
    void *data = nullptr;
    if (!TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) || data == nullptr || n == 0)
        return {};
    const auto *b = static_cast<const std::uint8_t *>(data);
    return {b, b + n};
}

// srgb: colour=srgb asks, so CMYK with a CMYK profile is handed out as inks.
Page describe(TIFF *t, bool srgb) {
    Page p;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height))
        fail(PXK_ERR_CORRUPT);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bps);
    p.file_bps = p.bps;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
    std::uint16_t *types = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &p.extra, &types);
    p.associated = p.extra > 0 && types != nullptr && types[0] == EXTRASAMPLE_ASSOCALPHA;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // Planes in strips are interleaved by us.
    const bool planes_ok = p.planar == PLANARCONFIG_CONTIG || p.spp == 1 || !TIFFIsTiled(t);
    const bool grey = p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;
    // Signed grey and RGB samples of 8 and 16 bits are read offset by half
    // their range (-32768 becomes 0, 0 becomes 32768), which keeps their
    // order and needs no look at the picture's own range.
    p.is_signed = format == SAMPLEFORMAT_INT && (p.bps == 8 || p.bps == 16) &&
                  (grey || p.photometric == PHOTOMETRIC_RGB);
    // LogLuv and LogL (SGI's log-encoded light, compressions 34676 and
    // 34677) are stored as floats but decoded by libtiff itself, which its
    // RGBA reader asks for as 8-bit sRGB (SGILOGDATAFMT_8BIT).
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const bool sgilog = (p.photometric == PHOTOMETRIC_LOGLUV || p.photometric == PHOTOMETRIC_LOGL) &&
                        (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24);
    // Signed 8-bit inks (seen tiled, LZW, in a public corpus) have no
    // negative amounts to mean: libtiff's RGBA reader, like ImageMagick,
    // takes their bytes as the unsigned inks they must have been written
    // from. Pillow refuses such files.
    const bool signed_inks = format == SAMPLEFORMAT_INT && p.photometric == PHOTOMETRIC_SEPARATED && p.bps == 8;
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID && !p.is_signed && !sgilog && !signed_inks)
        fail(PXK_ERR_UNSUPPORTED); // libtiff's RGBA reader would take them as unsigned
    std::uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    const bool simple = planes_ok;
    if (simple && srgb && p.photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && p.bps == 8 &&
        p.spp == 4 && icc_is_cmyk(page_icc(t))) {
        p.native = true;
        p.kind = Kind::cmyk_raw;
        p.bpp = 32;
    } else if (simple && p.photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && p.bps == 8 &&
               p.spp == 4 + p.extra && p.extra > 0) {
        // CMYK with alpha: libtiff's RGBA reader drops the alpha.
        p.native = true;
        p.kind = Kind::cmyk;
        p.bpp = 32;
    } else if (simple && p.photometric == PHOTOMETRIC_CIELAB && p.bps == 8 && p.spp >= 3 &&
               p.spp == 3 + p.extra) {
        // libtiff's RGBA reader takes CIELab to a display of its own, some
        // levels off sRGB; lcms2 converts it (convert.cpp), relative to the
        // page's white point. With alpha, our own formula to sRGB.
        p.native = true;
        p.kind = Kind::lab;
        p.bpp = p.extra > 0 ? 32 : 24;
    } else if (simple && p.photometric == PHOTOMETRIC_PALETTE && p.spp == 1 && p.bps == 16) {
        // 16-bit indices: too many colours for a palette layout, so colour.
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b))
            fail(PXK_ERR_CORRUPT);
        p.cmap[0] = r;
        p.cmap[1] = g;
        p.cmap[2] = b;
        p.cmap8 = map_is_8bit(r, g, b, 65536);
        p.native = true;
        p.kind = Kind::palette16;
        p.bpp = 24;
    } else if (simple && p.photometric == PHOTOMETRIC_RGB && (p.spp == 3 || p.spp == 4) &&
               (p.bps == 2 || p.bps == 4)) {
        // Few-bit RGB, which libtiff's RGBA reader refuses: widened to 8 bits.
        p.native = true;
        p.bps = 8;
        p.bpp = p.spp == 3 ? 24 : 32;
    } else if (simple) {
        if ((grey || p.photometric == PHOTOMETRIC_PALETTE) && p.spp == 1 &&
            (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8)) {
            p.native = true;
            p.bpp = palette_depth(p.bps);
        } else if (grey && p.spp == 1 && p.bps == 16) {
            p.native = true;
            p.bpp = 48;
        } else if (grey && p.spp == 2 && (p.bps == 8 || p.bps == 16)) {
            p.native = true;
            p.bpp = p.bps == 8 ? 32 : 64;
        } else if (p.photometric == PHOTOMETRIC_RGB && (p.spp == 3 || p.spp == 4) &&
                   (p.bps == 8 || p.bps == 16)) {
            p.native = true;
            p.bpp = p.bps * p.spp;
        } else if ((grey || p.photometric == PHOTOMETRIC_RGB) && p.bps > 8 && p.bps < 16 &&
                   (grey ? p.spp == 1 || p.spp == 2 : p.spp == 3 || p.spp == 4)) {
            // 10-, 12- and 14-bit scans, which libtiff's RGBA reader refuses:
            // widened to 16 bits and read as such.
            p.native = true;
            p.bps = 16;
            p.bpp = p.spp == 1 || p.spp == 3 ? 48 : 64;
        }
    }
    if (!p.native) {
        char msg[1024];
        if (!TIFFRGBAImageOK(t, msg))
            fail(PXK_ERR_UNSUPPORTED);
        // Some layouts pass the check above and are refused only when the
        // reader is set up (16-bit CMYK: "Can not handle format"); find
        // out now, so the header does not promise pixels that cannot come.
        TIFFRGBAImage img{};
        if (!TIFFRGBAImageBegin(&img, t, 1, msg)) // which cleans up after itself
            fail(PXK_ERR_UNSUPPORTED);
        TIFFRGBAImageEnd(&img);
        p.bpp = p.extra > 0 ? 32 : 24;
    }
    check_dimensions(p.width, p.height, p.bpp);
    return p;
}

void select_page(TIFF *t, const MemFile &m, int index) {
    if (index > 0 && !TIFFSetDirectory(t, static_cast<tdir_t>(index)))
        fail(m.damage != PXK_OK ? m.damage : PXK_ERR_INDEX);
    if (m.damage != PXK_OK)
        fail(m.damage);
}

// The most a compression can expand its data, or 0 where no useful bound
// exists (fax codes spend a bit on a blank row, JPEG under a bit on a
// block). LZW codes have 9 bits or more and stand for at most 4096 bytes;
// deflate expands at most about 1032 times; a PackBits run is 2 bytes for
// 128.
std::uint64_t expansion_of(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_LZW:
        return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1100;
    case COMPRESSION_PACKBITS:
        return 64;
    default:
        return 0;
    }
}

// A header that asks for more samples than the file could hold at all is
// refused before the caller allocates for it.
void check_plausible(TIFF *t, const Page &p, std::size_t file_size) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t ratio = expansion_of(compression);
    if (ratio == 0)
        return;
    // In pixels, since samples of odd sizes could overflow a byte count.
    const std::uint64_t pixels = static_cast<std::uint64_t>(p.width) * p.height;
    const std::uint64_t bits = static_cast<std::uint64_t>(p.file_bps) * p.spp;
    const std::uint64_t limit = ratio * file_size + (1u << 20);
    if (bits != 0 && pixels > limit * 8 / bits)
        fail(PXK_ERR_TRUNCATED);
}

void tiff_info(Bytes f, const Options &opt, Info &info) {
    MemFile m;
    TiffPtr t = open_tiff(f, m);
    select_page(t.get(), m, opt.index);
    const Page p = describe(t.get(), opt.srgb);
    check_plausible(t.get(), p, f.size());
    info.width = static_cast<int>(p.width);
    info.height = static_cast<int>(p.height);
    info.bpp = p.bpp;
    if (p.kind == Kind::cmyk_raw) {
        info.samples = Samples::cmyk;
        info.colour.icc = page_icc(t.get());
    } else if (p.kind == Kind::lab && p.bpp == 24) {
        info.samples = Samples::lab;
        float *white = nullptr;
        if (TIFFGetField(t.get(), TIFFTAG_WHITEPOINT, &white) && white != nullptr && white[0] > 0 &&
            white[1] > 0 && white[0] < 1 && white[1] < 1) {
            info.colour.white_x = white[0];
            info.colour.white_y = white[1];
        }
    }
    if (p.native && p.bpp <= 8) {
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(t.get(), TIFFTAG_COLORMAP, &r, &g, &b))
                fail(PXK_ERR_CORRUPT);
            const int n = 1 << p.bps;
            const bool eight = map_is_8bit(r, g, b, static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                info.palette.entries[i] = {map_to8(r[i], eight), map_to8(g[i], eight), map_to8(b[i], eight)};
            info.palette_size = n;
        } else {
            grey_palette(info, p.bpp);
            if (p.photometric == PHOTOMETRIC_MINISWHITE && p.bps != 2)
                std::reverse(info.palette.entries, info.palette.entries + (1 << p.bpp));
        }
    }
}

// Colour stored premultiplied by alpha back to plain colour, as the
// library's 32 and 64 bpp layouts hold it.
template <typename T> T unpremultiply(unsigned c, unsigned a, unsigned full) {
    if (a == 0)
        return 0;
    return static_cast<T>(std::min<unsigned long>(full, (static_cast<unsigned long>(c) * full + a / 2) / a));
}

// CIELab of 8 bits (L* 0 to 100 over 0 to 255, a* and b* signed) to sRGB,
// relative to the D65 white, as ImageMagick reads it.
struct LabToRgb {
    float fy[256];     // (L* + 16) / 116
    float gamma[4096]; // sRGB encoding of linear levels 0 to 1
    LabToRgb() {
        for (int i = 0; i < 256; ++i)
            fy[i] = (static_cast<float>(i) * 100.0f / 255.0f + 16.0f) / 116.0f;
        for (int i = 0; i < 4096; ++i) {
            const double c = i / 4095.0;
            const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            gamma[i] = static_cast<float>(v * 255.0);
        }
    }
    static float finv(float t) {
        constexpr float d = 6.0f / 29.0f;
        return t > d ? t * t * t : 3.0f * d * d * (t - 4.0f / 29.0f);
    }
    std::uint8_t encode(float linear) const {
        const float c = std::clamp(linear, 0.0f, 1.0f);
        return static_cast<std::uint8_t>(std::lround(gamma[std::lround(c * 4095.0f)]));
    }
    void convert(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t *bgr) const {
        const float y = fy[l];
        const float x = 0.95047f * finv(y + static_cast<float>(a) / 500.0f);
        const float yy = finv(y);
        const float z = 1.08883f * finv(y - static_cast<float>(b) / 200.0f);
        bgr[2] = encode(3.2404542f * x - 1.5371385f * yy - 0.4985314f * z);
        bgr[1] = encode(-0.9692660f * x + 1.8760108f * yy + 0.0415560f * z);
        bgr[0] = encode(0.0556434f * x - 0.2040259f * yy + 1.0572252f * z);
    }
};

// One row of CMYK with alpha, CIELab or 16-bit palette indices (8-bit
// samples, or 16-bit in host order for the palette) into 24 or 32 bpp.
void convert_special(const Page &p, const std::uint8_t *src, std::size_t w, std::uint8_t *dst) {
    const std::size_t spp = p.spp;
    const int channels = p.bpp / 8;
    switch (p.kind) {
    case Kind::cmyk:
        for (std::size_t x = 0; x < w; ++x, src += spp, dst += channels) {
            // No ink is 0 here (unlike Adobe's inverted CMYK JPEG).
            const unsigned k = 255u - src[3];
            dst[0] = static_cast<std::uint8_t>((255u - src[2]) * k / 255u);
            dst[1] = static_cast<std::uint8_t>((255u - src[1]) * k / 255u);
            dst[2] = static_cast<std::uint8_t>((255u - src[0]) * k / 255u);
            dst[3] = src[4];
            if (p.associated)
                for (int c = 0; c < 3; ++c)
                    dst[c] = unpremultiply<std::uint8_t>(dst[c], dst[3], 255);
        }
        break;
    case Kind::cmyk_raw:
        std::memcpy(dst, src, 4 * w);
        break;
    case Kind::lab: {
        if (channels == 3) {
            // L* as it is, a* and b* from signed to offset by 128.
            for (std::size_t x = 0; x < w; ++x, src += spp, dst += 3) {
                dst[0] = src[0];
                dst[1] = static_cast<std::uint8_t>(src[1] ^ 0x80);
                dst[2] = static_cast<std::uint8_t>(src[2] ^ 0x80);
            }
            break;
        }
        static const LabToRgb lab;
        for (std::size_t x = 0; x < w; ++x, src += spp, dst += channels) {
            lab.convert(src[0], static_cast<std::int8_t>(src[1]), static_cast<std::int8_t>(src[2]), dst);
            if (channels == 4)
                dst[3] = src[3];
        }
        break;
    }
    case Kind::palette16:
        for (std::size_t x = 0; x < w; ++x, dst += 3) {
            std::uint16_t i = 0;
            std::memcpy(&i, src + 2 * x, 2);
            dst[0] = map_to8(p.cmap[2][i], p.cmap8);
            dst[1] = map_to8(p.cmap[1][i], p.cmap8);
            dst[2] = map_to8(p.cmap[0][i], p.cmap8);
        }
        break;
    case Kind::plain:
        break;
    }
}

// One row of the file's contiguous samples (line bytes) into the layout.
void convert_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line,
                 std::uint8_t *dst) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto w = static_cast<std::size_t>(p.width);
    const bool miniswhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.kind != Kind::plain) {
        convert_special(p, src, w, dst);
        return;
    }
    if (p.bpp <= 8 && p.bps != 2) {
        std::memcpy(dst, src, std::min(stride, static_cast<std::size_t>(line)));
    } else if (p.bps == 2) {
        for (std::size_t x = 0; x < w; ++x) {
            unsigned v = (src[x / 4] >> (6 - 2 * (x % 4))) & 3u;
            if (p.photometric != PHOTOMETRIC_PALETTE)
                v = (miniswhite ? 3 - v : v) * 5; // onto the 16-level grey ramp
            put_index(dst, static_cast<int>(x), 4, v);
        }
    } else if (p.bps == 8) { // grey+alpha, RGB, RGBA
        if (p.spp == 2) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t v = miniswhite ? static_cast<std::uint8_t>(255 - src[2 * x]) : src[2 * x];
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] =
                    p.associated ? unpremultiply<std::uint8_t>(v, src[2 * x + 1], 255) : v;
                dst[4 * x + 3] = src[2 * x + 1];
            }
        } else {
            std::memcpy(dst, src, w * p.spp);
            swap_rb8(dst, w, p.spp);
            if (p.associated && p.spp == 4) {
                for (std::size_t x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        dst[4 * x + c] = unpremultiply<std::uint8_t>(dst[4 * x + c], dst[4 * x + 3], 255);
            }
        }
    } else { // 16 bits per sample, host order from libtiff
        std::vector<std::uint16_t> s(w * p.spp);
        std::memcpy(s.data(), src, s.size() * 2);
        std::uint16_t px[4];
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint16_t *q = s.data() + x * p.spp;
            if (p.spp <= 2) {
                const std::uint16_t v = miniswhite ? static_cast<std::uint16_t>(65535 - q[0]) : q[0];
                px[0] = px[1] = px[2] = v;
                px[3] = p.spp == 2 ? q[1] : 0;
            } else {
                px[0] = q[2];
                px[1] = q[1];
                px[2] = q[0];
                px[3] = p.spp == 4 ? q[3] : 0;
            }
            if (p.associated && info.bpp == 64) {
                for (int c = 0; c < 3; ++c)
                    px[c] = unpremultiply<std::uint16_t>(px[c], px[3], 65535);
            }
            std::memcpy(dst + x * static_cast<std::size_t>(info.bpp / 8), px,
                        static_cast<std::size_t>(info.bpp / 8));
        }
    }
}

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

// Samples of 2, 4 or 9 to 15 bits widened to the 8 or 16 bits convert_row
// takes (16-bit in host order); `wide` holds the row as bytes.
void widen(const Page &p, const std::uint8_t *src, std::size_t line, std::vector<std::uint8_t> &wide) {
    const std::size_t n = static_cast<std::size_t>(p.width) * p.spp;
    if (p.bps == 8) {
        wide.resize(n);
        unpack(src, line, p.file_bps, n, 8, wide.data(), 1);
    } else {
        std::vector<std::uint16_t> v(n);
        unpack(src, line, p.file_bps, n, 16, v.data(), 1);
        wide.resize(2 * n);
        std::memcpy(wide.data(), v.data(), 2 * n);
    }
}

// Two's complement samples offset by half their range, in place.
void unsign(const Page &p, std::uint8_t *row, std::size_t n_samples) {
    if (p.bps == 8) {
        for (std::size_t i = 0; i < n_samples; ++i)
            row[i] ^= 0x80u;
    } else {
        for (std::size_t i = 0; i < n_samples; ++i) {
            std::uint16_t v = 0;
            std::memcpy(&v, row + 2 * i, 2);
            v ^= 0x8000u;
            std::memcpy(row + 2 * i, &v, 2);
        }
    }
}

// One row in the file's layout, widened or offset first where it needs to be.
void emit_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line, std::uint8_t *dst,
              std::vector<std::uint8_t> &scratch) {
    if (p.file_bps != p.bps) {
        widen(p, src, line, scratch);
        convert_row(p, info, scratch.data(), scratch.size(), dst);
    } else if (p.is_signed) {
        scratch.assign(src, src + line);
        unsign(p, scratch.data(), static_cast<std::size_t>(p.width) * p.spp);
        convert_row(p, info, scratch.data(), scratch.size(), dst);
    } else {
        convert_row(p, info, src, line, dst);
    }
}

// Separate planes in strips: each strip of each plane is decoded once
// (reading them a scanline at a time would restart a compressed strip for
// every row of every plane) and the samples are interleaved band by band,
// widened on the way where the file's samples are not whole bytes.
void read_planes(TIFF *t, const Page &p, const Info &info, std::size_t plane_line, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    std::uint32_t rps = p.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, p.height);
    const std::size_t sample = p.bps / 8;
    const std::size_t line = static_cast<std::size_t>(p.width) * p.spp * sample;
    std::vector<std::uint8_t> plane(plane_line * rps);
    std::vector<std::uint8_t> band(line * rps);
    std::vector<std::uint16_t> wide(p.width);
    for (std::uint32_t top = 0; top < p.height; top += rps) {
        const std::uint32_t rows = std::min(rps, p.height - top);
        const std::size_t want = plane_line * rows;
        for (std::uint16_t s = 0; s < p.spp; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, top, s), plane.data(),
                                                      static_cast<tmsize_t>(want));
            if (got < 0 || static_cast<std::size_t>(got) < want)
                fail(PXK_ERR_CORRUPT);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint8_t *src = plane.data() + r * plane_line;
                std::uint8_t *dst = band.data() + r * line + s * sample;
                if (p.file_bps == p.bps) {
                    for (std::uint32_t x = 0; x < p.width; ++x)
                        std::memcpy(dst + static_cast<std::size_t>(x) * p.spp * sample, src + x * sample,
                                    sample);
                } else if (sample == 1) {
                    unpack(src, plane_line, p.file_bps, p.width, 8, dst, p.spp);
                } else {
                    unpack(src, plane_line, p.file_bps, p.width, 16, wide.data(), 1);
                    for (std::uint32_t x = 0; x < p.width; ++x)
                        std::memcpy(dst + static_cast<std::size_t>(x) * p.spp * 2, &wide[x], 2);
                }
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t *row = band.data() + r * line;
            if (p.is_signed)
                unsign(p, row, static_cast<std::size_t>(p.width) * p.spp);
            convert_row(p, info, row, line, out + (p.height - 1 - (top + r)) * stride);
        }
    }
}

void read_native(TIFF *t, const Page &p, const Info &info, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    const tmsize_t line = TIFFScanlineSize(t);
    if (line <= 0)
        fail(PXK_ERR_CORRUPT);
    const auto row_bytes = static_cast<std::size_t>(line);
    if (p.planar == PLANARCONFIG_SEPARATE && p.spp > 1) {
        std::memset(out, 0, stride * p.height);
        read_planes(t, p, info, row_bytes, out);
        return;
    }
    std::vector<std::uint8_t> wide;
    const std::size_t pixel_bytes =
        (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.bpp) + 7) / 8;
    if (!TIFFIsTiled(t)) {
        // Whole strips, each decoded in one call: libtiff hands a whole
        // strip to its codec at once (the fast path of its deflate
        // decoder), where scanline reads feed it a row at a time.
        std::uint32_t rps = p.height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::clamp<std::uint32_t>(rps, 1, p.height);
        std::vector<std::uint8_t> strip(row_bytes * rps);
        for (std::uint32_t top = 0; top < p.height; top += rps) {
            const std::uint32_t rows = std::min(rps, p.height - top);
            const std::size_t want = row_bytes * rows;
            const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, top, 0), strip.data(),
                                                      static_cast<tmsize_t>(want));
            if (got < 0 || static_cast<std::size_t>(got) < want)
                fail(PXK_ERR_CORRUPT);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::uint8_t *dst = out + (p.height - 1 - (top + r)) * stride;
                // The row's padding is cleared first: the row writers
                // write its pixels (and some the file's padding bytes).
                std::memset(dst + pixel_bytes, 0, stride - pixel_bytes);
                emit_row(p, info, strip.data() + r * row_bytes, row_bytes, dst, wide);
            }
        }
        return;
    }
    // The layouts below write only pixels: the rest stays zero.
    std::memset(out, 0, stride * p.height);
    // Tiles: one row of tiles at a time is laid out as whole scanlines.
    // Tile widths are multiples of 16, so each tile's rows start on a byte
    // even at 1, 2 or 4 bits a sample.
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0 || tw % 16 != 0)
        fail(PXK_ERR_CORRUPT);
    const tmsize_t tile_row = TIFFTileRowSize(t);
    const tmsize_t tile_size = TIFFTileSize(t);
    if (tile_row <= 0 || tile_size <= 0 ||
        static_cast<std::uint64_t>(tile_row) * th > static_cast<std::uint64_t>(tile_size))
        fail(PXK_ERR_CORRUPT);
    // A tile may overhang the picture, but not by so much that a tiny file
    // could make us allocate a giant tile buffer.
    if (static_cast<std::uint64_t>(tile_size) >
        (1u << 20) + 4 * static_cast<std::uint64_t>(row_bytes) * p.height)
        fail(PXK_ERR_CORRUPT);
    const auto trow = static_cast<std::size_t>(tile_row);
    const std::uint32_t band_rows = std::min(th, p.height);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    std::vector<std::uint8_t> band(row_bytes * band_rows);
    for (std::uint32_t top = 0; top < p.height; top += th) {
        const std::uint32_t rows = std::min(th, p.height - top);
        std::size_t at = 0; // byte offset of this tile column within a scanline
        for (std::uint32_t left = 0; left < p.width; left += tw, at += trow) {
            if (TIFFReadEncodedTile(t, TIFFComputeTile(t, left, top, 0, 0), tile.data(), tile_size) < 0)
                fail(PXK_ERR_CORRUPT);
            const std::size_t n = std::min(trow, row_bytes - at);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + r * row_bytes + at, tile.data() + r * trow, n);
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            emit_row(p, info, band.data() + r * row_bytes, row_bytes,
                     out + (p.height - 1 - (top + r)) * stride, wide);
    }
}

struct RgbaCloser {
    void operator()(TIFFRGBAImage *img) const { TIFFRGBAImageEnd(img); }
};

// Rows of one call of libtiff's RGBA reader: whole strips or whole rows of
// tiles, since starting a band inside a strip makes the reader decode that
// strip again from its start, and old-style JPEG (compression 6), which
// cannot restart, then repeats strips or crashes inside libtiff; it is
// read as one whole image. Bands of other layouts are kept near 64 MiB.
std::uint32_t rgba_band(TIFF *t, const Page &p) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t row = std::uint64_t{4} * p.width;
    if (compression == COMPRESSION_OJPEG) {
        if (row * p.height > (std::uint64_t{1} << 30))
            fail(PXK_ERR_TOO_LARGE);
        return p.height;
    }
    std::uint32_t unit = p.height;
    if (TIFFIsTiled(t)) {
        if (!TIFFGetField(t, TIFFTAG_TILELENGTH, &unit))
            unit = p.height;
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    unit = std::clamp<std::uint32_t>(unit, 1, p.height);
    const std::uint64_t budget = std::uint64_t{64} << 20;
    const std::uint64_t units = std::max<std::uint64_t>(1, budget / (row * unit));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(p.height, units * unit));
}

// libtiff's RGBA reader, a band of whole strips or tiles at a time.
void read_rgba(TIFF *t, const Page &p, const Info &info, std::uint8_t *out) {
    char msg[1024];
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, t, 1, msg))
        fail(PXK_ERR_CORRUPT);
    const std::unique_ptr<TIFFRGBAImage, RgbaCloser> own(&img);
    img.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t band = rgba_band(t, p);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(p.width) * band);
    const std::size_t stride = row_stride(info.width, info.bpp);
    const int channels = info.bpp / 8;
    for (std::uint32_t top = 0; top < p.height; top += band) {
        const std::uint32_t rows = std::min(band, p.height - top);
        img.row_offset = static_cast<int>(top);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), p.width, rows))
            fail(PXK_ERR_CORRUPT);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t *src = raster.data() + static_cast<std::size_t>(r) * p.width;
            std::uint8_t *dst = out + (p.height - 1 - (top + r)) * stride;
            for (std::uint32_t x = 0; x < p.width; ++x, dst += channels) {
                const std::uint32_t v = src[x];
                dst[0] = static_cast<std::uint8_t>(TIFFGetB(v));
                dst[1] = static_cast<std::uint8_t>(TIFFGetG(v));
                dst[2] = static_cast<std::uint8_t>(TIFFGetR(v));
                if (channels == 4) {
                    // libtiff's raster holds colour premultiplied by alpha.
                    const unsigned a = TIFFGetA(v);
                    for (int c = 0; c < 3; ++c)
                        dst[c] = unpremultiply<std::uint8_t>(dst[c], a, 255);
                    dst[3] = static_cast<std::uint8_t>(a);
                }
            }
        }
    }
}

void tiff_pixels(Bytes f, const Options &opt, const Info &info, Pixels out) {
    MemFile m;
    TiffPtr t = open_tiff(f, m);
    select_page(t.get(), m, opt.index);
    const Page p = describe(t.get(), opt.srgb);
    same_layout(info, p.width, p.height, p.bpp);
    // out is not zeroed (the codec fills its output): read_native clears
    // what its layouts leave, and read_rgba's out is cleared first.
    if (p.native) {
        read_native(t.get(), p, info, out.data());
    } else {
        std::memset(out.data(), 0, out.size());
        read_rgba(t.get(), p, info, out.data());
    }
}

void tiff_colour(Bytes f, const Options &opt, ColourInfo &colour) {
    try {
        MemFile m;
        TiffPtr t = open_tiff(f, m);
        select_page(t.get(), m, opt.index);
        colour.icc = page_icc(t.get());
    } catch (const Error &) {
        // the header call has read this page; nothing more to know
    }
}

int tiff_count(Bytes f) {
    MemFile m;
    TiffPtr t = open_tiff(f, m);
    return static_cast<int>(TIFFNumberOfDirectories(t.get()));
}

// ---- writing, to the stdio stream of the handle ----

tsize_t file_read(thandle_t h, tdata_t buf, tsize_t n) {
    return static_cast<tsize_t>(std::fread(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE *>(h)));
}
tsize_t file_write(thandle_t h, tdata_t buf, tsize_t n) {
    return static_cast<tsize_t>(
        std::fwrite(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE *>(h)));
}
toff_t file_seek(thandle_t h, toff_t off, int whence) {
    auto *f = static_cast<std::FILE *>(h);
    if (fseeko(f, static_cast<off_t>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}
int file_close(thandle_t) {
    return 0;
} // the handle owns the stream
toff_t file_size(thandle_t h) {
    auto *f = static_cast<std::FILE *>(h);
    const off_t here = ftello(f);
    fseeko(f, 0, SEEK_END);
    const off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return static_cast<toff_t>(end);
}
int no_map(thandle_t, tdata_t *, toff_t *) {
    return 0;
}

std::uint16_t compression_of(const Options &opt, int bpp) {
    if (opt.compression.empty() || opt.compression == "none")
        return COMPRESSION_NONE;
    if (opt.compression == "lzw")
        return COMPRESSION_LZW;
    if (opt.compression == "deflate")
        return COMPRESSION_ADOBE_DEFLATE;
    if (opt.compression == "packbits")
        return COMPRESSION_PACKBITS;
    if (bpp != 8 && bpp != 24) // JPEG in TIFF: 8-bit grey or colour only
        fail(PXK_ERR_UNSUPPORTED);
    return COMPRESSION_JPEG;
}

// Strips of 256 KiB to 512 KiB (the rows that first reach 256 KiB), or
// the whole picture when it is smaller: large enough that the strip tables
// stay short and Deflate and LZW see long runs, small enough that a reader
// decoding strip by strip keeps its buffer in the cache. A row longer than
// that is a strip of its own. JPEG needs a multiple of 8 rows (its block
// height; we write no subsampled colour) except in the last strip, which
// can make a strip of very wide rows larger.
std::uint32_t rows_per_strip(std::size_t line, int height, std::uint16_t compression) {
    constexpr std::size_t kTarget = 256 * 1024;
    std::size_t rows = std::max<std::size_t>(1, (kTarget + line - 1) / line);
    if (compression == COMPRESSION_JPEG)
        rows = (rows + 7) / 8 * 8;
    return static_cast<std::uint32_t>(std::min<std::size_t>(rows, static_cast<std::size_t>(height)));
}

void tiff_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    const std::uint16_t compression = compression_of(opt, img.bpp);
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o)
        fail(PXK_ERR_NOMEM);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), quiet, nullptr);
    TiffPtr t(TIFFClientOpenExt("pxk", "w", out, file_read, file_write, file_seek, file_close, file_size,
                                no_map, mem_unmap, o.get()));
    if (!t)
        fail(PXK_ERR_WRITE);
    TIFF *tif = t.get();
    const auto w = static_cast<std::size_t>(img.width);
    // JPEG in TIFF cannot hold palette indices: such pictures go as colour,
    // or as grey when the palette is grey.
    const bool grey = img.bpp == 8 && compression == COMPRESSION_JPEG && palette_is_grey(*img.palette, 256);
    const bool expand = img.bpp == 8 && compression == COMPRESSION_JPEG && !grey;
    const bool palette = img.bpp <= 8 && compression != COMPRESSION_JPEG;
    std::uint16_t spp = 1, bps = 8;
    switch (img.bpp) {
    case 1:
    case 4:
    case 8:
        bps = static_cast<std::uint16_t>(img.bpp);
        spp = expand ? 3 : 1;
        if (expand || grey)
            bps = 8;
        break;
    case 24:
        spp = 3;
        break;
    case 32:
        spp = 4;
        break;
    case 48:
        spp = 3;
        bps = 16;
        break;
    case 64:
        spp = 4;
        bps = 16;
        break;
    default:
        fail(PXK_ERR_UNSUPPORTED);
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 palette ? PHOTOMETRIC_PALETTE
                 : grey  ? PHOTOMETRIC_MINISBLACK
                         : PHOTOMETRIC_RGB);
    if (spp == 4) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Differencing neighbours first is what makes LZW and Deflate pay off
    // on photographs and gradients.
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) && !palette)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, opt.quality > 0 ? opt.quality : 90);
    std::vector<std::uint16_t> map(std::size_t{3} * 256);
    if (palette) {
        const int n = 1 << img.bpp;
        for (int i = 0; i < n; ++i) {
            map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(img.palette->entries[i].red * 257);
            map[256 + static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(img.palette->entries[i].green * 257);
            map[512 + static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(img.palette->entries[i].blue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    const std::size_t line = static_cast<std::size_t>(TIFFScanlineSize(tif));
    const std::uint32_t rps = rows_per_strip(line, img.height, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    std::vector<std::uint8_t> strip(std::max(line, img.stride) * rps);
    for (int top = 0; top < img.height; top += static_cast<int>(rps)) {
        const int rows = std::min(static_cast<int>(rps), img.height - top);
        for (int k = 0; k < rows; ++k) {
            const std::uint8_t *src = img.row(top + k);
            std::uint8_t *r = strip.data() + static_cast<std::size_t>(k) * line;
            if (palette) {
                std::memcpy(r, src, line);
            } else if (grey) {
                for (std::size_t x = 0; x < w; ++x)
                    r[x] = img.palette->entries[src[x]].red;
            } else if (expand) {
                for (std::size_t x = 0; x < w; ++x)
                    std::memcpy(r + 3 * x, &img.palette->entries[src[x]], 3);
            } else if (bps == 8) {
                copy_swap_rb8(r, src, w, spp);
            } else {
                std::memcpy(r, src, w * spp * 2);
                swap_rb16(r, w, spp);
            }
        }
        const auto index = static_cast<std::uint32_t>(top) / rps;
        if (TIFFWriteEncodedStrip(tif, index, strip.data(),
                                  static_cast<tmsize_t>(line * static_cast<std::size_t>(rows))) < 0)
            fail(PXK_ERR_WRITE);
    }
    if (!TIFFWriteDirectory(tif))
        fail(PXK_ERR_WRITE);
}

} // namespace

const Codec tiff_codec = {tiff_info,   tiff_pixels, tiff_count, tiff_write,
                          tiff_colour, nullptr,     nullptr,    true};

} // namespace pxk
