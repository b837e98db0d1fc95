// The description of one page (layout, samples, colour map and profile),
// the choice of the page, the plausibility of its size against the file,
// and the header, colour and page count entries.
#include "tiff_internal.h"

namespace pxk::tiff {
namespace {

// Some old writers put 8-bit values in the 16-bit colour map.
bool map_is_8bit(const std::uint16_t *r, const std::uint16_t *g, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
            return false;
    return true;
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
void check_plausible(TIFF *t, const Page &p, std::uint64_t file_size) {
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

} // namespace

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
    const bool signed_inks =
        format == SAMPLEFORMAT_INT && p.photometric == PHOTOMETRIC_SEPARATED && p.bps == 8;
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

namespace {

// The header entries of the chosen page, for a file of file_size bytes.
void header_of(TIFF *t, const Options &opt, std::uint64_t file_size, Info &info) {
    const Page p = describe(t, opt.srgb);
    check_plausible(t, p, file_size);
    info.width = static_cast<int>(p.width);
    info.height = static_cast<int>(p.height);
    info.bpp = p.bpp;
    if (p.kind == Kind::cmyk_raw) {
        info.samples = Samples::cmyk;
        info.colour.icc = page_icc(t);
    } else if (p.kind == Kind::lab && p.bpp == 24) {
        info.samples = Samples::lab;
        float *white = nullptr;
        if (TIFFGetField(t, TIFFTAG_WHITEPOINT, &white) && white != nullptr && white[0] > 0 && white[1] > 0 &&
            white[0] < 1 && white[1] < 1) {
            info.colour.white_x = white[0];
            info.colour.white_y = white[1];
        }
    }
    if (p.native && p.bpp <= 8) {
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b))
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

void info_of(const FileSource &src, bool map, const Options &opt, Info &info) {
    MemFile m;
    reading(m, [&] {
        TiffPtr t = open_tiff(src, map, m);
        select_page(t.get(), m, opt.index);
        header_of(t.get(), opt, src.size(), info);
    });
}

} // namespace

void tiff_info(Bytes f, const Options &opt, Info &info) {
    const FileSource src(f, f.size(), -1);
    info_of(src, true, opt, info);
}

// The first directory is often at the end of the file (ImageMagick and
// libtiff write it after the pixels): libtiff reads it there.
void tiff_info_direct(const FileSource &src, const Options &opt, Info &info) {
    info_of(src, false, opt, info);
}

void tiff_colour(Bytes f, const Options &opt, ColourInfo &colour) {
    try {
        const FileSource src(f, f.size(), -1);
        MemFile m;
        TiffPtr t = open_tiff(src, true, m);
        select_page(t.get(), m, opt.index);
        colour.icc = page_icc(t.get());
    } catch (const Error &) {
        // the header call has read this page; nothing more to know
    }
}

int tiff_count(Bytes f) {
    const FileSource src(f, f.size(), -1);
    MemFile m;
    TiffPtr t = open_tiff(src, true, m);
    return static_cast<int>(TIFFNumberOfDirectories(t.get()));
}

} // namespace pxk::tiff
