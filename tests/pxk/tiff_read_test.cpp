// The TIFF reader's own paths over an open file: uncompressed rows read
// straight into the output, Deflate strips inflated and unpredicted by us,
// and everything else through libtiff reading at a position. Files made by
// ImageMagick, longer than the first bytes a handle keeps and with their
// directory at the end, decode as ImageMagick decodes them, and exactly as
// the whole-file reader (orient=auto reads through it) decodes them.
// Strips our own path must leave to libtiff are built by hand.
#include "pxk_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pxk_test;
using test_support::ThreadLimit;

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
                for (const char *layout :
                     {"-define tiff:rows-per-strip=37", "-define tiff:tile-geometry=64x64"}) {
                    const std::string name = std::string(s.name) + "_p" + std::to_string(predictor) + "_" +
                                             k.name + (std::strstr(layout, "rows") ? "_strips" : "_tiles") +
                                             ".tif";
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
        {"assoc", "-alpha set -channel A -evaluate set 60% +channel -depth 8 -define tiff:alpha=associated",
         32, 1},
    };
    for (const Case &k : kinds) {
        for (const char *size : {"1x900", "5x800", "6x700", "16x500", "17x500", "2051x40"}) {
            for (const char *storage :
                 {"-compress Zip -define tiff:predictor=2", "-compress Zip", "-compress None",
                  "-compress Zip -define tiff:rows-per-strip=100000"}) {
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

// Deflate strips of an RGB picture with the horizontal predictor, `rps`
// rows a strip: strip s holds zlib data of `rows_stored(s)` rows of the
// picture's differences (the picture: x, y and x ^ y), with `mangle`
// applied to the compressed bytes. The picture is top row first.
struct RawDeflate {
    int w = 0, h = 0, rps = 0;
    std::vector<std::uint8_t> picture;
    std::vector<std::vector<std::uint8_t>> strips;
};

RawDeflate make_strips(int w, int h, int rps, int (*rows_stored)(int strip, int rows),
                       void (*mangle)(int strip, std::vector<std::uint8_t> &)) {
    RawDeflate d{w, h, rps, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3), {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = &d.picture[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    const int strips = (h + rps - 1) / rps;
    for (int s = 0; s < strips; ++s) {
        const int rows = rows_stored(s, std::min(rps, h - s * rps));
        std::vector<std::uint8_t> diff(static_cast<std::size_t>(w) * 3 * rows);
        for (int r = 0; r < rows; ++r) {
            const int y = std::min(s * rps + r, h - 1);
            const std::uint8_t *src = &d.picture[static_cast<std::size_t>(y) * w * 3];
            std::uint8_t *out = &diff[static_cast<std::size_t>(r) * w * 3];
            for (int i = 0; i < w * 3; ++i)
                out[i] = static_cast<std::uint8_t>(src[i] - (i >= 3 ? src[i - 3] : 0));
        }
        uLongf n = compressBound(static_cast<uLong>(diff.size()));
        std::vector<std::uint8_t> packed(n);
        EXPECT_EQ(compress2(packed.data(), &n, diff.data(), static_cast<uLong>(diff.size()), 6), Z_OK);
        packed.resize(n);
        mangle(s, packed);
        d.strips.push_back(std::move(packed));
    }
    return d;
}

// The strips written raw by libtiff, which puts the directory at the end.
void write_with_libtiff(const std::string &path, const RawDeflate &d) {
    std::unique_ptr<TIFF, TiffClose> t(TIFFOpen(path.c_str(), "w"));
    ASSERT_TRUE(t);
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, d.w);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, d.h);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, d.rps);
    for (std::size_t s = 0; s < d.strips.size(); ++s)
        EXPECT_EQ(TIFFWriteRawStrip(t.get(), static_cast<tstrip_t>(s),
                                    const_cast<std::uint8_t *>(d.strips[s].data()),
                                    static_cast<tmsize_t>(d.strips[s].size())),
                  static_cast<tmsize_t>(d.strips[s].size()));
}

std::vector<std::uint8_t> write_raw_deflate(const std::string &path, int w, int h, int rps,
                                            int (*rows_stored)(int strip, int rows),
                                            void (*mangle)(int strip, std::vector<std::uint8_t> &)) {
    const RawDeflate d = make_strips(w, h, rps, rows_stored, mangle);
    write_with_libtiff(path, d);
    return d.picture;
}

// The same file built by hand with the directory and strip tables first,
// as writers that stream do, so that a cut anywhere after them leaves the
// directory readable and ends a strip instead.
void write_directory_first(const std::string &path, const RawDeflate &d) {
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto n = static_cast<std::uint32_t>(d.strips.size());
    const std::uint32_t entries = 11, bps_at = 8 + 2 + 12 * entries + 4, offsets_at = bps_at + 6,
                        counts_at = offsets_at + 4 * n, data_at = counts_at + 4 * n;
    put(entries, 2);
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4); // a SHORT in the low half, as little-endian files hold it
    };
    entry(256, 4, 1, static_cast<std::uint32_t>(d.w));
    entry(257, 4, 1, static_cast<std::uint32_t>(d.h));
    entry(258, 3, 3, bps_at);
    entry(259, 3, 1, COMPRESSION_ADOBE_DEFLATE);
    entry(262, 3, 1, PHOTOMETRIC_RGB);
    entry(273, 4, n, offsets_at);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, static_cast<std::uint32_t>(d.rps));
    entry(279, 4, n, counts_at);
    entry(284, 3, 1, PLANARCONFIG_CONTIG);
    entry(317, 3, 1, PREDICTOR_HORIZONTAL);
    put(0, 4); // no next directory
    for (int i = 0; i < 3; ++i)
        put(8, 2);
    std::uint32_t at = data_at;
    for (const auto &s : d.strips) {
        put(at, 4);
        at += static_cast<std::uint32_t>(s.size());
    }
    for (const auto &s : d.strips)
        put(static_cast<std::uint32_t>(s.size()), 4);
    for (const auto &s : d.strips)
        b.insert(b.end(), s.begin(), s.end());
    write_file(path, b);
}

// Our layout of a top-first RGB picture: bottom row first, blue first.
std::vector<std::uint8_t> bottom_up_bgr(const std::vector<std::uint8_t> &rgb, int w, int h) {
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(w, 24));
    std::vector<std::uint8_t> out(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[(h - 1 - y) * stride + x * 3 + c] =
                    rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 2 - c];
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

// A picture large enough for its strips to be inflated on several
// threads reads the same on one: clean, with a strip left to libtiff, with
// a damaged strip (the same error), and cut short under the handle (the
// same error, whichever thread met the end of the file).
TEST(pxk_tiff_read, StripsInflatedOnSeveralThreadsReadAsOnOne) {
    TempDir dir;
    const int w = 1500, h = 2400, rps = 16; // 10.8 MB of output, 150 strips
    struct Case {
        const char *name;
        int (*rows)(int, int);
        void (*mangle)(int, std::vector<std::uint8_t> &);
        bool readable;
    } cases[] = {
        {"clean", [](int, int rows) { return rows; }, [](int, std::vector<std::uint8_t> &) {}, true},
        {"one strip for libtiff", [](int, int rows) { return rows; },
         [](int s, std::vector<std::uint8_t> &b) {
             if (s == 97)
                 b.insert(b.end(), 3, 0); // bytes after the stream are fine
             if (s == 140)
                 b.back() ^= 0x01; // a bad checksum is not
         },
         false},
        {"last strip long", [](int s, int rows) { return s == 149 ? 16 : rows; },
         [](int, std::vector<std::uint8_t> &) {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("big.tif");
        const std::vector<std::uint8_t> picture = write_raw_deflate(path, w, h, rps, c.rows, c.mangle);
        Picture one, many;
        {
            const ThreadLimit n("1");
            one = decode(path);
        }
        {
            const ThreadLimit n("6");
            many = decode(path);
        }
        EXPECT_EQ(one.rc, many.rc) << Pxk_err(one.rc) << " / " << Pxk_err(many.rc);
        EXPECT_EQ(one.data, many.data);
        if (c.readable) {
            ASSERT_EQ(many.rc, 0) << Pxk_err(many.rc);
            EXPECT_EQ(many.data, bottom_up_bgr(picture, w, h));
        } else {
            EXPECT_EQ(many.rc, PXK_ERR_CORRUPT) << Pxk_err(many.rc);
        }
    }
    // The directory first, the file cut short between the header and data
    // calls: the strips past the cut end the data call as truncated, on
    // one thread and on several; and the file as it was reads whole.
    const RawDeflate d = make_strips(
        w, h, rps, [](int, int rows) { return rows; }, [](int, std::vector<std::uint8_t> &) {});
    const std::string path = dir.path("first.tif");
    for (const char *threads : {"1", "6"}) {
        SCOPED_TRACE(std::string("cut, PXK_THREADS=") + threads);
        const ThreadLimit n(threads);
        write_directory_first(path, d);
        const Picture whole = decode(path);
        ASSERT_EQ(whole.rc, 0) << Pxk_err(whole.rc);
        EXPECT_EQ(whole.data, bottom_up_bgr(d.picture, w, h));
        const int type = type_index("TIFF");
        Pxk_init();
        const int handle = Pxk_io_open(path.c_str(), PXK_MODE_READ);
        ASSERT_GE(handle, 0);
        ImageHeader hdr{};
        ASSERT_EQ(Pxk_read_header(path.c_str(), handle, type, &hdr, ""), 0);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(read_file(path).size() / 2)), 0);
        std::vector<std::uint8_t> data(whole.data.size());
        EXPECT_EQ(Pxk_read_data(handle, type, &hdr, data.data()), PXK_ERR_TRUNCATED);
        Pxk_io_close(handle);
        Pxk_deinit();
    }
}

} // namespace
