// The TIFF reader's own paths over an open file: uncompressed rows read
// straight into the output, Deflate strips inflated and unpredicted by us,
// and everything else through libtiff reading at a position. Files made by
// ImageMagick, longer than the first bytes a handle keeps and with their
// directory at the end, decode as ImageMagick decodes them, and exactly as
// the whole-file reader (orient=auto reads through it) decodes them.
// Strips our own path must leave to libtiff are built by hand.
#include "pxk_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pxk_test;

struct Layout {
    const char *name;
    const char *args; // ImageMagick options for the kind of samples
    int bpp;
    int tolerance; // 8-bit units: a TIFF colour map holds 16-bit values
};

const Layout kKinds[] = {
    {"rgb", "-alpha off -depth 8", 24, 0},
    {"rgba", "-alpha set -channel A -evaluate set 60% +channel -depth 8", 32, 0},
    {"grey", "-alpha off -colorspace Gray -depth 8", 8, 0},
    {"palette", "-alpha off -type Palette", 8, 1},
    {"bilevel", "-alpha off -type Bilevel -depth 1", 1, 0},
};

struct Storage {
    const char *name;
    const char *args;
    bool predictor; // may take the horizontal predictor
};

const Storage kStorage[] = {
    {"none", "-compress None", false},
    {"lzw", "-compress LZW", true},
    {"zip", "-compress Zip", true},
};

// Noise over a gradient: large enough files whatever the compression.
std::string noisy(const std::string &size) {
    return kMagick + " -size " + size + " gradient:navy-orange -attenuate 2 +noise Uniform ";
}

// Decodes path straight from the file, checks it against ImageMagick and
// against the whole-file reader.
void check_file(const std::string &path, int bpp, int tolerance) {
    const Picture direct = decode(path);
    ASSERT_EQ(direct.rc, 0) << Pxk_err(direct.rc);
    EXPECT_EQ(direct.bpp(), bpp);
    EXPECT_LE(max_difference(canonical(direct), magick_rgba(path)), tolerance);
    const Picture whole = decode(path, "orient=auto");
    ASSERT_EQ(whole.rc, 0) << Pxk_err(whole.rc);
    EXPECT_EQ(direct.data, whole.data);
    EXPECT_EQ(0, std::memcmp(&direct.palette, &whole.palette, sizeof direct.palette));
}

TEST(pxk_tiff_read, EveryStorageAndKindAsImageMagickAndTheWholeFileReaderSeeIt) {
    TempDir dir;
    for (const Storage &s : kStorage) {
        for (const int predictor : {1, 2}) {
            if (predictor == 2 && !s.predictor)
                continue;
            for (const Layout &k : kKinds) {
                if (predictor == 2 && k.bpp == 1) // libtiff refuses the predictor below 8 bits
                    continue;
                // 37 rows a strip: a short last strip; tiles that overhang.
                for (const char *layout : {"-define tiff:rows-per-strip=37", "-define tiff:tile-geometry=64x64"}) {
                    const std::string name = std::string(s.name) + "_p" + std::to_string(predictor) + "_" +
                                             k.name + (std::strstr(layout, "rows") ? "_strips" : "_tiles") + ".tif";
                    SCOPED_TRACE(name);
                    const std::string path = dir.path(name);
                    const std::string pred =
                        s.predictor ? " -define tiff:predictor=" + std::to_string(predictor) : "";
                    run(noisy("301x233") + k.args + " " + s.args + pred + " " + layout + " " + path);
                    check_file(path, k.bpp, k.tolerance);
                }
            }
        }
    }
}

// The vector steps of the predictor and of the colour swap, and the pixels
// left after them, at widths around their step; one strip per file and
// many; associated alpha divided back.
TEST(pxk_tiff_read, WidthsAroundTheVectorStepsAndWholeFileStrips) {
    TempDir dir;
    struct Case {
        const char *kind;
        const char *args;
        int bpp;
        int tolerance;
    } kinds[] = {
        {"rgb", "-alpha off -depth 8", 24, 0},
        {"rgba", "-alpha set -channel A -evaluate set 60% +channel -depth 8", 32, 0},
        {"grey", "-alpha off -colorspace Gray -depth 8", 8, 0},
        {"assoc", "-alpha set -channel A -evaluate set 60% +channel -depth 8 -define tiff:alpha=associated", 32, 1},
    };
    for (const Case &k : kinds) {
        for (const char *size : {"1x900", "5x800", "6x700", "16x500", "17x500", "2051x40"}) {
            for (const char *storage : {"-compress Zip -define tiff:predictor=2", "-compress Zip",
                                        "-compress None", "-compress Zip -define tiff:rows-per-strip=100000"}) {
                const std::string path = dir.path("w.tif");
                SCOPED_TRACE(std::string(k.kind) + " " + size + " " + storage);
                run(noisy(size) + k.args + " " + storage + " " + path);
                check_file(path, k.bpp, k.tolerance);
            }
        }
    }
}

struct TiffClose {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// A Deflate RGB file with the horizontal predictor, strips of `rps` rows
// written raw: strip s holds zlib data of `rows_stored(s)` rows of the
// picture's differences (the picture: x, y and x ^ y), with `mangle`
// applied to the compressed bytes. Answers the picture, top row first.
std::vector<std::uint8_t> write_raw_deflate(const std::string &path, int w, int h, int rps,
                                            int (*rows_stored)(int strip, int rows),
                                            void (*mangle)(int strip, std::vector<std::uint8_t> &)) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = &picture[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    EXPECT_TRUE(t);
    if (!t)
        return picture;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rps);
    const int strips = (h + rps - 1) / rps;
    for (int s = 0; s < strips; ++s) {
        const int rows = rows_stored(s, std::min(rps, h - s * rps));
        std::vector<std::uint8_t> diff(static_cast<std::size_t>(w) * 3 * rows);
        for (int r = 0; r < rows; ++r) {
            const int y = std::min(s * rps + r, h - 1);
            const std::uint8_t *src = &picture[static_cast<std::size_t>(y) * w * 3];
            std::uint8_t *d = &diff[static_cast<std::size_t>(r) * w * 3];
            for (int i = 0; i < w * 3; ++i)
                d[i] = static_cast<std::uint8_t>(src[i] - (i >= 3 ? src[i - 3] : 0));
        }
        uLongf n = compressBound(static_cast<uLong>(diff.size()));
        std::vector<std::uint8_t> packed(n);
        EXPECT_EQ(compress2(packed.data(), &n, diff.data(), static_cast<uLong>(diff.size()), 6), Z_OK);
        packed.resize(n);
        mangle(s, packed);
        EXPECT_EQ(TIFFWriteRawStrip(t.get(), static_cast<tstrip_t>(s), packed.data(),
                                    static_cast<tmsize_t>(packed.size())),
                  static_cast<tmsize_t>(packed.size()));
    }
    return picture;
}

// Our layout of a top-first RGB picture: bottom row first, blue first.
std::vector<std::uint8_t> bottom_up_bgr(const std::vector<std::uint8_t> &rgb, int w, int h) {
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(w, 24));
    std::vector<std::uint8_t> out(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[(h - 1 - y) * stride + x * 3 + c] = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 2 - c];
    return out;
}

// Strips our inflate does not take are read by libtiff as before: a last
// strip holding more rows than the picture has left (seen in the wild;
// libtiff reads what it needs), bytes after the stream, a stream cut short
// or damaged (an error, as from libtiff), a checksum that is wrong.
TEST(pxk_tiff_read, StripsLeftToLibtiffGiveLibtiffsAnswer) {
    TempDir dir;
    const int w = 203, h = 50, rps = 16;
    struct Case {
        const char *name;
        int (*rows)(int, int);
        void (*mangle)(int, std::vector<std::uint8_t> &);
        bool readable;
    } cases[] = {
        {"clean", [](int, int rows) { return rows; }, [](int, std::vector<std::uint8_t> &) {}, true},
        {"long last strip", [](int, int) { return 16; }, [](int, std::vector<std::uint8_t> &) {}, true},
        {"bytes after the stream", [](int, int rows) { return rows; },
         [](int, std::vector<std::uint8_t> &b) { b.insert(b.end(), 40, 0x5A); }, true},
        {"stream cut short", [](int, int rows) { return rows; },
         [](int s, std::vector<std::uint8_t> &b) {
             if (s == 1)
                 b.resize(b.size() / 2);
         },
         false},
        {"short of rows", [](int s, int rows) { return s == 0 ? rows - 1 : rows; },
         [](int, std::vector<std::uint8_t> &) {}, false},
        {"bad checksum", [](int, int rows) { return rows; },
         [](int s, std::vector<std::uint8_t> &b) {
             if (s == 2)
                 b.back() ^= 0x01;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("raw.tif");
        const std::vector<std::uint8_t> picture = write_raw_deflate(path, w, h, rps, c.rows, c.mangle);
        const Picture direct = decode(path);
        const Picture whole = decode(path, "orient=auto");
        EXPECT_EQ(direct.rc, whole.rc) << Pxk_err(direct.rc) << " / " << Pxk_err(whole.rc);
        if (c.readable) {
            ASSERT_EQ(direct.rc, 0) << Pxk_err(direct.rc);
            EXPECT_EQ(direct.data, bottom_up_bgr(picture, w, h));
        } else {
            EXPECT_NE(direct.rc, 0);
        }
        EXPECT_EQ(direct.data, whole.data);
    }
}

} // namespace
