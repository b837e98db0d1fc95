// The pixel workers on several threads give the one-thread result bit for
// bit: the resampler at every depth and filter, shrinking and enlarging,
// and the transposition, turns, mirror and flip, on images large enough to
// be cut into several bands. The one-thread results are also held against
// the plain references (reference_resampler.cpp; a pixel-by-pixel remap),
// so agreeing with each other cannot hide a shared fault.
#include "pxkmem.h"
#include "resample.h"
#include "transform.h"

#include "scale/reference_resampler.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace pxkfuncs;
using test_support::ThreadLimit;

namespace {

// Rows are padded to whole 32-bit words: 1500 pixels at 1 bpp give (1500 + 31) / 32 = 47 words,
// 188 bytes. The product is taken in 64 bits so that width times depth cannot overflow an int.
std::size_t stride(int width, int bpp) {
    return static_cast<std::size_t>(((static_cast<std::int64_t>(width) * bpp + 31) / 32) * 4);
}

// Palette depths carry one sample per pixel, 24 and 48 bpp carry three, 32 and 64 bpp four.
// Whether a sample has one byte or two is decided separately, by testing for more than 32 bpp.
int channels_of(int bpp) {
    return bpp <= 8 ? 1 : bpp == 24 || bpp == 48 ? 3 : 4;
}

// The generator is seeded by the caller, so a failing image can be built again. Blocks of 4096
// bytes alternate between noise and a ramp that climbs by one every 7 bytes and wraps at 256.
std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    // Smooth areas and noise: both sharp edges (clamping) and gradients.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i / 4096) % 2 == 0 ? rng() : (i / 7) & 0xFF);
    return v;
}

// The rc starts at -1 so that a result nobody filled in cannot pass for the 0 the tests ask for.
struct Scaled {
    std::vector<unsigned char> pixels;
    Palette palette{};
    int rc = -1;
};

// Palette depths go through resample_grey and come out at 8 bpp with a palette of their own; the
// other depths keep their depth and go through resample_colour.
Scaled scale(const std::vector<unsigned char> &src, const Palette &pal, int sw, int sh, int bpp, int tw,
             int th, int code) {
    Scaled out;
    // At colour depths nothing writes this copy, so the tests can compare palettes without asking
    // for the depth first.
    out.palette = pal;
    const int out_bpp = bpp <= 8 ? 8 : bpp;
    // The buffer is zeroed first because the tests compare it whole, row padding included. Padding
    // that a run leaves unwritten then has the same value in every run.
    out.pixels.assign(stride(tw, out_bpp) * static_cast<std::size_t>(th), 0);
    out.rc = bpp <= 8
                 ? resample_grey(src.data(), sw, sh, bpp, &pal, out.pixels.data(), tw, th, &out.palette, code)
                 : resample_colour(src.data(), sw, sh, out.pixels.data(), tw, th, bpp, code);
    return out;
}

// The library's samples as the reference resampler takes them.
reference::Image as_reference(const std::vector<unsigned char> &data, const Palette &pal, int w, int h,
                              int bpp) {
    reference::Image im{w, h, channels_of(bpp), bpp > 32 ? 65535 : 255, {}};
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = data.data() + stride(w, bpp) * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x) {
            if (bpp <= 8) {
                // The leftmost pixel sits in the high bits: at 4 bpp the byte 0x12 holds index 1,
                // then index 2, and at 1 bpp column 0 is bit 7 of its byte.
                const int index = bpp == 8   ? row[x]
                                  : bpp == 4 ? (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15
                                             : (row[x / 8] >> (7 - x % 8)) & 1;
                // Red alone is taken as the grey level, which needs a palette whose entries have
                // equal red, green and blue.
                im.samples.push_back(pal.entries[index].red);
                continue;
            }
            for (int c = 0; c < im.channels; ++c) {
                if (bpp <= 32) {
                    im.samples.push_back(row[x * im.channels + c]);
                } else {
                    std::uint16_t u;
                    // A 16-bit sample is copied out with memcpy because the row is a byte array,
                    // and reading it through a wider pointer would break the aliasing rules.
                    std::memcpy(&u, row + 2 * (x * im.channels + c), 2);
                    im.samples.push_back(u);
                }
            }
        }
    }
    return im;
}

// Counts samples, not pixels, so one pixel with three wrong channels adds three. At palette depths
// the result byte is held directly against the grey level and the returned palette is not
// consulted, so the caller needs a palette in which index and grey level agree.
int mismatches(const Scaled &got, const reference::Image &want, int bpp) {
    const int out_bpp = bpp <= 8 ? 8 : bpp;
    int bad = 0;
    for (int y = 0; y < want.height; ++y) {
        const unsigned char *row =
            got.pixels.data() + stride(want.width, out_bpp) * static_cast<std::size_t>(y);
        for (int x = 0; x < want.width; ++x) {
            for (int c = 0; c < want.channels; ++c) {
                int v;
                if (out_bpp <= 32) {
                    v = row[x * want.channels + c];
                } else {
                    std::uint16_t u;
                    std::memcpy(&u, row + 2 * (x * want.channels + c), 2);
                    v = u;
                }
                bad += v != want.at(x, y, c) ? 1 : 0;
            }
        }
    }
    return bad;
}

// Source width and height, then target width and height. The table below shrinks both ways,
// enlarges both ways, and then narrows while growing taller.
struct Geometry {
    int sw, sh, tw, th;
};

// Targets of about a million samples, so that up to 16 bands are cut.
const Geometry kGeometries[] = {{1500, 1100, 1030, 1000}, {230, 170, 1100, 960}, {1200, 300, 700, 1500}};

TEST(ResampleThreads, EveryThreadCountGivesTheOneThreadResult) {
    for (const int bpp : {1, 4, 8, 24, 32, 48, 64}) {
        for (const Geometry &g : kGeometries) {
            const std::vector<unsigned char> src = random_bytes(
                stride(g.sw, bpp) * static_cast<std::size_t>(g.sh), static_cast<unsigned>(bpp * 31 + g.sw));
            Palette pal{};
            for (int i = 0; i < 256; ++i) {
                // 37 is odd, so this visits each grey level exactly once in shuffled order: entry
                // 0 is 11, entry 1 is 48 and entry 7 is 270 - 256 = 14. Index and grey level
                // therefore differ for nearly the whole palette.
                const auto v = static_cast<unsigned char>((i * 37 + 11) & 0xFF);
                pal.entries[i] = {v, v, v};
            }
            // Filters 1 to 6 run at 24 bpp, and the other six depths take 2 and 6. That makes 18
            // combinations for each geometry, each scaled once on one thread and three more times
            // below.
            const std::vector<int> codes =
                bpp == 24 ? std::vector<int>{1, 2, 3, 4, 5, 6} : std::vector<int>{2, 6};
            for (const int code : codes) {
                SCOPED_TRACE(std::to_string(bpp) + " bpp, filter " + std::to_string(code) + ", " +
                             std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " +
                             std::to_string(g.tw) + "x" + std::to_string(g.th));
                Scaled one;
                {
                    // The braces end this limit before the loop sets its own, so two limits are
                    // never alive together.
                    const ThreadLimit limit(1);
                    one = scale(src, pal, g.sw, g.sh, bpp, g.tw, g.th, code);
                }
                ASSERT_EQ(one.rc, 0);
                for (const int n : {2, 3, 16}) {
                    const ThreadLimit limit(n);
                    const Scaled many = scale(src, pal, g.sw, g.sh, bpp, g.tw, g.th, code);
                    ASSERT_EQ(many.rc, 0);
                    // The whole buffers are compared, so a band that strayed into the row padding
                    // would show as well as a wrong pixel.
                    EXPECT_TRUE(many.pixels == one.pixels) << n << " threads";
                    EXPECT_EQ(0, std::memcmp(&many.palette, &one.palette, sizeof(Palette)))
                        << n << " threads";
                }
            }
        }
    }
}

TEST(ResampleThreads, ManyThreadsAgreeWithThePlainResampler) {
    // One limit covers the whole test, since the comparison here is with the reference and not
    // with another thread count.
    const ThreadLimit limit(16);
    const Geometry g = kGeometries[0];
    for (const int bpp : {8, 24, 64}) {
        SCOPED_TRACE(std::to_string(bpp) + " bpp");
        const std::vector<unsigned char> src =
            random_bytes(stride(g.sw, bpp) * static_cast<std::size_t>(g.sh), static_cast<unsigned>(bpp));
        // Entry i is grey level i, so an 8 bpp index is its own grey level. This is what lets
        // mismatches compare result bytes with reference samples without a palette lookup.
        Palette pal{};
        for (int i = 0; i < 256; ++i)
            pal.entries[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                              static_cast<unsigned char>(i)};
        const Scaled got = scale(src, pal, g.sw, g.sh, bpp, g.tw, g.th, 6);
        ASSERT_EQ(got.rc, 0);
        const reference::Result ref =
            reference::resample(as_reference(src, pal, g.sw, g.sh, bpp), g.tw, g.th, 6);
        EXPECT_EQ(mismatches(got, ref.target, bpp), 0);
    }
}

// ---- transforms ----

std::uint64_t get_pixel(const unsigned char *data, int width, int bpp, int r, int c) {
    const unsigned char *row = data + stride(width, bpp) * static_cast<std::size_t>(r);
    // The pixel comes back as one number: the index at 1 and 4 bpp, otherwise its bytes with the
    // first one lowest, so 01 02 03 reads as 0x030201. Comparing two such numbers compares all
    // channels at once.
    switch (bpp) {
    case 1:
        return (row[c / 8] >> (7 - c % 8)) & 1u;
    case 4:
        return c % 2 == 0 ? row[c / 2] >> 4 : row[c / 2] & 0x0Fu;
    default: {
        std::uint64_t v = 0;
        for (int i = 0; i < bpp / 8; ++i)
            v |= static_cast<std::uint64_t>(row[c * (bpp / 8) + i]) << (8 * i);
        return v;
    }
    }
}

struct Operation {
    const char *name;
    bool turns; // width and height swap
    // Source (row, column) of result pixel (r, c), for a source W x H.
    std::pair<int, int> (*where)(int r, int c, int w, int h);
};

// The names are more than labels: apply chooses the worker by them and reads the angle from the
// eighth character on, so a new turn has to be spelled "rotate " followed by its angle.
const Operation kOperations[] = {
    {"transpose", true,
     [](int r, int c, int, int) {
         return std::pair{c, r};
     }},
    {"rotate 90", true,
     [](int r, int c, int w, int) {
         return std::pair{c, w - 1 - r};
     }},
    {"rotate 270", true,
     [](int r, int c, int, int h) {
         return std::pair{h - 1 - c, r};
     }},
    {"rotate 180", false,
     [](int r, int c, int w, int h) {
         return std::pair{h - 1 - r, w - 1 - c};
     }},
    {"mirror", false,
     [](int r, int c, int w, int) {
         return std::pair{r, w - 1 - c};
     }},
    {"flip", false,
     [](int r, int c, int, int h) {
         return std::pair{h - 1 - r, c};
     }},
};

// An empty vector means that the buffer could not be made or the worker refused. The updated
// header is dropped, so the caller works out the result's shape from Operation::turns.
std::vector<unsigned char> apply(const Operation &op, const std::vector<unsigned char> &src, int w, int h,
                                 int bpp) {
    ImageHeader hdr{};
    hdr.width = w;
    hdr.height = h;
    hdr.bpp = bpp;
    auto size = static_cast<std::int32_t>(src.size());
    // The pixels go into a PxkBuffer because transpose_data and rotate_image take the buffer and
    // its size by reference and may change both.
    PxkBuffer data = make_pxk_buffer(size);
    if (!data)
        return {};
    std::memcpy(data.get(), src.data(), src.size());
    const std::string name = op.name;
    bool ok = true;
    if (name == "transpose")
        ok = transpose_data(hdr, data, size);
    else if (name == "mirror")
        ok = mirror_rows(hdr, data.get());
    else if (name == "flip")
        ok = flip_rows(hdr, data.get());
    else
        ok = rotate_image(hdr, data, size, std::atoi(name.c_str() + 7));
    if (!ok)
        return {};
    // Pointer and size are read after the worker ran, since a turn can change the byte count:
    // 1500x1100 at 1 bpp is 188 * 1100 = 206800 bytes, its transposition 140 * 1500 = 210000.
    return {data.get(), data.get() + size};
}

TEST(TransformThreads, EveryThreadCountMovesEveryPixelWhereTheReferenceDoes) {
    struct Shape {
        int width, height, bpp;
    } shapes[] = {{1500, 1100, 1}, {1100, 1501, 4}, {1500, 1100, 8},
                  {1099, 1003, 8}, {900, 700, 24},  {700, 500, 64}};
    for (const Shape &s : shapes) {
        const std::vector<unsigned char> src = random_bytes(
            stride(s.width, s.bpp) * static_cast<std::size_t>(s.height), static_cast<unsigned>(s.bpp));
        for (const Operation &op : kOperations) {
            SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(s.width) + "x" +
                         std::to_string(s.height) + "x" + std::to_string(s.bpp));
            std::vector<unsigned char> one;
            {
                const ThreadLimit limit(1);
                one = apply(op, src, s.width, s.height, s.bpp);
            }
            ASSERT_FALSE(one.empty());
            const int rw = op.turns ? s.height : s.width, rh = op.turns ? s.width : s.height;
            // This has to hold before the loop below, which reads pixels by the expected shape and
            // would run past a shorter buffer.
            ASSERT_EQ(one.size(), stride(rw, s.bpp) * static_cast<std::size_t>(rh));
            int bad = 0;
            for (int r = 0; r < rh; ++r) {
                for (int c = 0; c < rw; ++c) {
                    const auto [sr, sc] = op.where(r, c, s.width, s.height);
                    bad += get_pixel(one.data(), rw, s.bpp, r, c) !=
                           get_pixel(src.data(), s.width, s.bpp, sr, sc);
                }
            }
            EXPECT_EQ(bad, 0);
            for (const int n : {2, 5, 16}) {
                const ThreadLimit limit(n);
                // A run that fails returns an empty vector, which cannot equal the non-empty
                // one-thread result, so failures are caught here too.
                EXPECT_TRUE(apply(op, src, s.width, s.height, s.bpp) == one) << n << " threads";
            }
        }
    }
}

} // namespace
