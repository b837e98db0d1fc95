// The fast resampler against the plain one of reference_resampler.cpp, on
// random images of every depth, filter and scale direction: the stored
// samples (and the grey palette) must agree to the last bit.
#include "resample.h"

#include "reference_resampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

using namespace pxkfuncs;

namespace {

// Checks the fast resampler on fixed-seed random images, then its separate passes against the
// combined run. random_image builds each picture twice, as packed library rows and as plain
// levels; the first goes to resample_grey or resample_colour, the second to reference::resample,
// and stored() reads the packed result back for the comparison. The last test chains the row and
// column passes by hand and expects what resample_two_pass gives. stride() pads rows to 4 bytes,
// so 13 pixels at 4 bpp (52 bits) take 8.
std::int64_t stride(int width, int bpp) {
    return ((static_cast<std::int64_t>(width) * bpp + 31) / 32) * 4;
}

struct Geometry {
    int sw, sh, tw, th;
};

// Shrinking, enlarging, mixed, unchanged, one-sample sources, windows wider
// than the source, and heights that make the intermediate ring smaller
// than the image.
const Geometry kGeometries[] = {
    {13, 11, 5, 4},    {5, 4, 13, 11},   {12, 7, 31, 3}, {9, 14, 4, 29}, {8, 8, 8, 8},
    {1, 1, 6, 5},      {1, 9, 4, 2},     {8, 3, 3, 8},   {7, 6, 1, 1},   {33, 90, 17, 41},
    {20, 61, 29, 150}, {300, 5, 100, 5}, {500, 3, 1, 2}, {3, 2, 200, 1},
};

const int kDepths[] = {1, 4, 8, 24, 32, 48, 64};

// One picture in two forms that must stay in step: data has padded rows and, up to 8 bpp, palette
// indices; image has no padding and holds the levels those indices stand for.
struct Sample {
    std::vector<unsigned char> data; // library layout
    reference::Image image;          // the same samples as levels
    Palette palette{};
};

// Random pixels; palette images get a random grey palette, so the levels
// are not the indices. Colour images lean on the extremes so clamping
// happens.
Sample random_image(std::mt19937 &rng, int w, int h, int bpp) {
    Sample s;
    // The zero fill is needed at 1 and 4 bpp, where pixels are ORed into their bytes.
    s.data.assign(static_cast<std::size_t>(stride(w, bpp) * h), 0);
    const bool palette_image = bpp <= 8;
    const int channels = palette_image ? 1 : (bpp == 24 || bpp == 48 ? 3 : 4);
    const int max = bpp > 32 ? 65535 : 255;
    s.image = reference::Image{w, h, channels, 255, {}};
    s.image.max = max;
    if (palette_image) {
        // All 256 entries are filled even when 1 bpp uses only two. The leftovers matter: the test
        // later expects 0 for every level that does not occur, so the resampler has to overwrite
        // them.
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<unsigned char>(rng() % 256);
            s.palette.entries[i] = {v, v, v};
        }
    }
    std::uniform_int_distribution<int> pick(0, 9);
    for (int y = 0; y < h; ++y) {
        unsigned char *row = s.data.data() + y * stride(w, bpp);
        for (int x = 0; x < w; ++x) {
            if (palette_image) {
                const int index = static_cast<int>(rng() % (1u << bpp));
                if (bpp == 8) {
                    row[x] = static_cast<unsigned char>(index);
                } else if (bpp == 4) {
                    row[x / 2] = static_cast<unsigned char>(row[x / 2] | (index << (x % 2 == 0 ? 4 : 0)));
                } else {
                    // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, shifted
                    // left by 5.
                    row[x / 8] = static_cast<unsigned char>(row[x / 8] | (index << (7 - x % 8)));
                }
                s.image.samples.push_back(s.palette.entries[index].red);
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                const int k = pick(rng);
                // About one sample in ten is forced to 0 and one in ten to max; the rest are
                // uniform over 0 to max.
                const int v = k == 0 ? 0 : k == 1 ? max : static_cast<int>(rng() % (max + 1u));
                if (max == 255) {
                    row[x * channels + c] = static_cast<unsigned char>(v);
                } else {
                    const auto u = static_cast<std::uint16_t>(v);
                    std::memcpy(row + 2 * (x * channels + c), &u, 2);
                }
                s.image.samples.push_back(v);
            }
        }
    }
    return s;
}

// Reads one channel of a result. It handles whole-byte channels only, so palette results must be
// read with their output depth of 8, not the source's 1 or 4.
int stored(const std::vector<unsigned char> &data, int w, int bpp, int x, int y, int c, int channels) {
    const unsigned char *row = data.data() + y * stride(w, bpp);
    if (bpp <= 32) {
        return row[x * channels + c];
    }
    std::uint16_t u;
    std::memcpy(&u, row + 2 * (x * channels + c), 2);
    return u;
}

class AgainstReference : public ::testing::TestWithParam<int> {};

TEST_P(AgainstReference, EveryGeometryAndFilter) {
    const int bpp = GetParam();
    // The seed depends on the depth alone, so a failure repeats when one depth is run by itself.
    // The generator runs on through the loops: adding or removing a geometry changes the images of
    // those after it.
    std::mt19937 rng(static_cast<unsigned>(bpp) * 7919u);
    for (const Geometry &g : kGeometries) {
        for (int code = 1; code <= 6; ++code) {
            // A fresh sample is needed for each filter because resample_grey writes its result
            // palette over s.palette.
            Sample s = random_image(rng, g.sw, g.sh, bpp);
            const int out_bpp = bpp <= 8 ? 8 : bpp;
            std::vector<unsigned char> out(static_cast<std::size_t>(stride(g.tw, out_bpp) * g.th), 0);
            int rc;
            if (bpp <= 8) {
                // The same palette is passed as input and output, so this also checks that the
                // source levels are read before they are replaced.
                rc = resample_grey(s.data.data(), g.sw, g.sh, bpp, &s.palette, out.data(), g.tw, g.th,
                                   &s.palette, code);
            } else {
                rc = resample_colour(s.data.data(), g.sw, g.sh, out.data(), g.tw, g.th, bpp, code);
            }
            ASSERT_EQ(rc, 0);
            const reference::Result ref = reference::resample(s.image, g.tw, g.th, code);
            int mismatches = 0;
            for (int y = 0; y < g.th; ++y) {
                for (int x = 0; x < g.tw; ++x) {
                    for (int c = 0; c < ref.target.channels; ++c) {
                        // The counter rises only on a mismatch, and only the first three of an
                        // image are reported. For palette images the stored byte is compared with
                        // a level directly, because entry v of the result palette is grey level v.
                        if (stored(out, g.tw, out_bpp, x, y, c, ref.target.channels) !=
                                ref.target.at(x, y, c) &&
                            ++mismatches <= 3) {
                            ADD_FAILURE()
                                << bpp << " bpp, filter " << code << ", " << g.sw << "x" << g.sh << " -> "
                                << g.tw << "x" << g.th << " at (" << x << "," << y << "," << c
                                << "): " << stored(out, g.tw, out_bpp, x, y, c, ref.target.channels)
                                << " != " << ref.target.at(x, y, c);
                        }
                    }
                }
            }
            if (bpp <= 8) {
                // The palette must list the levels of the intermediate image as well as those of
                // the target, so a level that vanishes in the second pass still has its entry.
                std::set<int> levels(ref.intermediate.samples.begin(), ref.intermediate.samples.end());
                levels.insert(ref.target.samples.begin(), ref.target.samples.end());
                for (int v = 0; v < 256; ++v) {
                    const int m = levels.count(v) != 0 ? v : 0;
                    ASSERT_EQ(s.palette.entries[v].red, m) << "filter " << code << " level " << v;
                    ASSERT_EQ(s.palette.entries[v].green, m);
                    ASSERT_EQ(s.palette.entries[v].blue, m);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, AgainstReference, ::testing::ValuesIn(kDepths));

// The separate passes, as resample_two_pass would chain them over a whole
// intermediate, give the same image as the ring-driven two-pass run.
TEST(PassesAgainstTwoPass, SameImage) {
    std::mt19937 rng(5);
    for (int bpp : {8, 24, 64}) {
        for (const Geometry &g : {Geometry{20, 61, 29, 150}, Geometry{33, 90, 17, 41}}) {
            Sample s = random_image(rng, g.sw, g.sh, bpp);
            // The result maps start at zero because all 256 bytes are compared, including those of
            // levels that never occur.
            unsigned char source_map[256], map_a[256] = {}, map_b[256] = {};
            for (int i = 0; i < 256; ++i) {
                source_map[i] = s.palette.entries[i].red;
            }
            const bool grey = bpp == 8;
            ResampleImage source{g.sw, g.sh,          static_cast<std::int32_t>(stride(g.sw, bpp)),
                                 bpp,  s.data.data(), grey ? source_map : nullptr};
            std::vector<unsigned char> a(static_cast<std::size_t>(stride(g.tw, bpp) * g.th));
            std::vector<unsigned char> b = a;
            ResampleImage ta{g.tw, g.th,     static_cast<std::int32_t>(stride(g.tw, bpp)),
                             bpp,  a.data(), grey ? map_a : nullptr};
            // The second target has the same size and depth but its own pixels and map, so nothing
            // from the first run can make the comparison pass.
            ResampleImage tb = ta;
            tb.pixels = b.data();
            tb.grey_map = grey ? map_b : nullptr;
            ASSERT_EQ(resample_two_pass(&source, &ta, filter_mitchell, 2.0f), 0);

            const float xs = static_cast<float>(double(g.tw) / g.sw),
                        ys = static_cast<float>(double(g.th) / g.sh);
            ContributionList *across = build_contributions(g.sw, g.tw, xs, filter_mitchell, 2.0f);
            ContributionList *down = build_contributions(g.sh, g.th, ys, filter_mitchell, 2.0f);
            // The rows are resampled first, so the intermediate has the target's width and the
            // source's height: 29 by 61 for the first geometry. It shares map_b with the final
            // target, so one map serves both passes.
            ResampleImage *mid = create_resample_image(g.tw, g.sh, bpp, tb.grey_map);
            ASSERT_NE(mid, nullptr);
            ASSERT_EQ(resample_rows(&source, across, mid), 0);
            ASSERT_EQ(resample_columns(mid, down, &tb), 0);
            // This compares whole buffers, row padding included; both start zeroed, so a pass that
            // wrote different padding would show up here.
            EXPECT_EQ(a, b) << bpp;
            if (grey) {
                EXPECT_EQ(std::memcmp(map_a, map_b, 256), 0);
            }
            free_resample_image(mid);
            free_contributions(across);
            free_contributions(down);
        }
    }
}

} // namespace
