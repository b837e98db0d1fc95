// The TIFF writer's strips: each holds 64 KiB to 1 MiB of rows (the whole
// picture when it is smaller), every strip decodes in libtiff, and the
// pixels read back unchanged for each lossless compression.
#include "pxk_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

using namespace pxk_test;

// Lets a unique_ptr own the handle, so an ASSERT that returns early still closes the file. For a
// file being written, TIFFClose also flushes the last strip and the directory, so the file is
// complete once the writing function returns.
struct TiffClose {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// A strip that fails to decode still gets an entry, the negative value libtiff returned. When the
// file cannot be opened, all_decode stays true and raw_sizes stays empty, so a caller must also
// check the number of strips.
struct StripLayout {
    std::uint32_t rows_per_strip = 0;
    std::vector<tmsize_t> raw_sizes; // decoded bytes of each strip
    bool all_decode = true;
};

StripLayout strips_of(const std::string &path) {
    StripLayout l;
    // "c": libtiff would otherwise cut one large uncompressed strip into
    // small ones of its own while reading.
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "rc"));
    if (!t) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return l;
    }
    // The defaulted form also gives a value when the tag is absent, and the field must be 32 bits
    // wide because libtiff writes through the pointer.
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &l.rows_per_strip);
    // TIFFStripSize is the size of a full strip. The last one may hold fewer rows, so this one
    // buffer is large enough for each strip in turn.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(TIFFStripSize(t.get())));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t.get()); ++s) {
        // The result is the number of decoded bytes, or -1 on an error. Zero bytes count as a
        // failure too.
        const tmsize_t got = TIFFReadEncodedStrip(t.get(), s, buf.data(), static_cast<tmsize_t>(buf.size()));
        l.all_decode = l.all_decode && got > 0;
        l.raw_sizes.push_back(got);
    }
    return l;
}

TEST(pxk_tiff_strips, StripsHold64KiBTo1MiBAndEveryOneDecodes) {
    TempDir dir;
    struct Case {
        const char *options;
        int width, bpp;
        bool lossless;
    } cases[] = {{"", 900, 24, true},
                 {"compression=lzw", 900, 24, true},
                 {"compression=deflate", 900, 48, true},
                 {"compression=packbits", 900, 8, true},
                 {"compression=jpeg", 900, 24, false},
                 {"", 4000, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.bpp) + " bpp");
        // With 700 rows even the smallest case needs several strips: 4000 pixels at 1 bit are 500
        // bytes a row, 350,000 bytes in all. At 900 pixels and 48 bits it is 5400 bytes a row and
        // 3,780,000 bytes.
        const Picture src = synthetic(c.width, 700, c.bpp);
        // The distance from the start of the array is the case's index, which works only because c
        // is a reference into cases and not a copy.
        const std::string out = dir.path(std::to_string(&c - cases) + ".tif");
        ASSERT_EQ(encode(out, src, c.options), 0);
        const StripLayout l = strips_of(out);
        ASSERT_GE(l.raw_sizes.size(), 2u);
        EXPECT_TRUE(l.all_decode);
        // The last strip holds whatever rows are left and may be below 64 KiB, so it is not
        // measured.
        for (std::size_t s = 0; s + 1 < l.raw_sizes.size(); ++s) {
            EXPECT_GE(l.raw_sizes[s], 64 * 1024) << "strip " << s;
            EXPECT_LE(l.raw_sizes[s], 1024 * 1024) << "strip " << s;
        }
        // JPEG changes pixel values, so for that case only the strip layout and the decoding are
        // checked.
        if (c.lossless) {
            const Picture back = decode(out);
            ASSERT_EQ(back.rc, 0);
            EXPECT_EQ(max_difference(canonical(back), canonical(src)), 0);
        }
    }
}

TEST(pxk_tiff_strips, ASmallPictureIsOneStrip) {
    TempDir dir;
    const std::string out = dir.path("small.tif");
    // The picture is 40 * 3 * 30 = 3600 bytes, far below 64 KiB, so all 30 rows belong in one
    // strip.
    ASSERT_EQ(encode(out, synthetic(40, 30, 24), "compression=deflate"), 0);
    const StripLayout l = strips_of(out);
    EXPECT_EQ(l.rows_per_strip, 30u);
    EXPECT_EQ(l.raw_sizes.size(), 1u);
    EXPECT_TRUE(l.all_decode);
}

// Layouts libtiff writes that the readers of public corpora meet: LogLuv
// (SGI log-encoded XYZ floats, compressions 34676 and 34677), which libtiff
// decodes to 8-bit sRGB, and signed 8-bit CMYK in LZW tiles, whose bytes
// libtiff and ImageMagick take as the unsigned inks they must have been.
// Each must read as ImageMagick reads it.
void write_logluv(const std::string &path, std::uint16_t compression) {
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    // A fatal assertion needs a void function and leaves only this one; the calling test goes on.
    ASSERT_TRUE(t);
    const int w = 32, h = 16;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
    // The compression must be set before SGILOGDATAFMT, because that pseudo-tag is known to
    // libtiff only once the SGILog codec is in place.
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, compression);
    // Tells the codec that the rows handed to it are XYZ floats, three a pixel, which it packs
    // into its log encoding itself.
    TIFFSetField(t.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, h);
    std::vector<float> row(w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double r = x / (w - 1.0), g = y / (h - 1.0), b = 0.3;
            // Red grows along x and green along y, both from 0 to 1, and the three sums turn
            // linear RGB with sRGB primaries into XYZ. At x = 31, y = 15 the first is 0.4124 +
            // 0.3576 + 0.1805 * 0.3 = 0.82415.
            row[3 * x] = static_cast<float>(0.4124 * r + 0.3576 * g + 0.1805 * b);
            row[3 * x + 1] = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
            row[3 * x + 2] = static_cast<float>(0.0193 * r + 0.1192 * g + 0.9505 * b);
        }
        ASSERT_EQ(TIFFWriteScanline(t.get(), row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
}

void write_signed_cmyk_tiles(const std::string &path) {
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(t);
    const int w = 32, h = 32;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t.get(), TIFFTAG_TILELENGTH, 16);
    // One tile of 16 * 16 pixels with 4 ink bytes each, 1024 bytes, refilled for each of the four
    // tiles.
    std::vector<std::int8_t> tile(16 * 16 * 4);
    for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    std::int8_t *p = &tile[static_cast<std::size_t>(y * 16 + x) * 4];
                    // Both signs must occur for the test to mean anything: tx + x runs from 0 to
                    // 31, so this ink runs from -64 to 60. Read as unsigned, -64 is 192. The other
                    // inks stay within the signed 8-bit range as well.
                    p[0] = static_cast<std::int8_t>((tx + x) * 4 - 64);
                    p[1] = static_cast<std::int8_t>((ty + y) * 4 - 64);
                    p[2] = static_cast<std::int8_t>(x * 3);
                    p[3] = static_cast<std::int8_t>(tx + x + ty + y - 100);
                }
            ASSERT_GE(TIFFWriteTile(t.get(), tile.data(), static_cast<std::uint32_t>(tx),
                                    static_cast<std::uint32_t>(ty), 0, 0),
                      0);
        }
}

TEST(pxk_tiff_corpus_layouts, ReadAsImageMagickReadsThem) {
    TempDir dir;
    write_logluv(dir.path("logluv32.tif"), COMPRESSION_SGILOG);
    write_logluv(dir.path("logluv24.tif"), COMPRESSION_SGILOG24);
    write_signed_cmyk_tiles(dir.path("signed_cmyk.tif"));
    for (const char *name : {"logluv32.tif", "logluv24.tif", "signed_cmyk.tif"}) {
        SCOPED_TRACE(name);
        const Picture p = decode(dir.path(name));
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(p.bpp(), 24);
        const std::string ref = dir.path("ref.png");
        // The reference is forced to 8-bit RGB to match the depth expected above. ref.png is
        // written anew for each file.
        run(kMagick + " " + dir.path(name) + " -colorspace sRGB -depth 8 PNG24:" + ref);
        // A difference of one step per channel is allowed, which leaves room for rounding in the
        // two conversions.
        EXPECT_LE(max_difference(canonical(p), magick_rgba(ref)), 1);
    }
}

} // namespace
