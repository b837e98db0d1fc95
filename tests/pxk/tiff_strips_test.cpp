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

struct TiffClose {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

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
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &l.rows_per_strip);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(TIFFStripSize(t.get())));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t.get()); ++s) {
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
        const Picture src = synthetic(c.width, 700, c.bpp);
        const std::string out = dir.path(std::to_string(&c - cases) + ".tif");
        ASSERT_EQ(encode(out, src, c.options), 0);
        const StripLayout l = strips_of(out);
        ASSERT_GE(l.raw_sizes.size(), 2u);
        EXPECT_TRUE(l.all_decode);
        for (std::size_t s = 0; s + 1 < l.raw_sizes.size(); ++s) {
            EXPECT_GE(l.raw_sizes[s], 64 * 1024) << "strip " << s;
            EXPECT_LE(l.raw_sizes[s], 1024 * 1024) << "strip " << s;
        }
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
    ASSERT_EQ(encode(out, synthetic(40, 30, 24), "compression=deflate"), 0);
    const StripLayout l = strips_of(out);
    EXPECT_EQ(l.rows_per_strip, 30u);
    EXPECT_EQ(l.raw_sizes.size(), 1u);
    EXPECT_TRUE(l.all_decode);
}

} // namespace
