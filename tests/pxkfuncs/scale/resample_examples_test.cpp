// The worked examples of the filtered scaler as tables of cases, the
// contribution lists at their awkward edges, and the refusals.
#include "resample.h"

#include "reference_resampler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace pxkfuncs;

namespace {

constexpr int kRows = 4; // every row alike, so the vertical pass at unchanged height keeps them

// Bytes per row, padded to a multiple of four: 9 pixels at 1 bpp take 4 bytes, 5 pixels at 24 bpp
// take 16.
std::int64_t stride(int width, int bpp) {
    return ((static_cast<std::int64_t>(width) * bpp + 31) / 32) * 4;
}

// Index i means level i, so the bytes of an 8 bpp image can be written and compared directly as
// grey levels.
Palette identity_grey() {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<unsigned char>(i);
        p.entries[i] = {v, v, v};
    }
    return p;
}

// The row through resample_grey (8 bpp, identity palette).
std::vector<int> scale_grey_row(const std::vector<int> &row, int width, int code,
                                Palette *out_palette = nullptr) {
    const int n = static_cast<int>(row.size());
    std::vector<unsigned char> src(static_cast<std::size_t>(stride(n, 8) * kRows));
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < n; ++x) {
            src[static_cast<std::size_t>(y * stride(n, 8) + x)] = static_cast<unsigned char>(row[x]);
        }
    }
    std::vector<unsigned char> dst(static_cast<std::size_t>(stride(width, 8) * kRows));
    Palette palette = identity_grey();
    // One palette serves as source and target, so the call overwrites it and a caller's copy is
    // taken afterwards. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(resample_grey(src.data(), n, kRows, 8, &palette, dst.data(), width, kRows, &palette, code), 0);
    if (out_palette != nullptr) {
        *out_palette = palette;
    }
    std::vector<int> out;
    for (int x = 0; x < width; ++x) {
        // The first row is the result; the others must equal it byte for byte, so a vertical pass
        // that disturbs identical rows fails here.
        out.push_back(dst[static_cast<std::size_t>(x)]);
        for (int y = 1; y < kRows; ++y) {
            EXPECT_EQ(dst[static_cast<std::size_t>(y * stride(width, 8) + x)],
                      dst[static_cast<std::size_t>(x)]);
        }
    }
    return out;
}

// The row in every channel of a colour image of `bpp`; channel c holds
// the row's values plus c * offset, so the channels differ.
std::vector<std::vector<int>> scale_colour_row(const std::vector<int> &row, int width, int code, int bpp,
                                               int offset) {
    const int channels = bpp == 24 || bpp == 48 ? 3 : 4;
    const bool wide = bpp > 32;
    const int n = static_cast<int>(row.size());
    std::vector<unsigned char> src(static_cast<std::size_t>(stride(n, bpp) * kRows));
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < n; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The caller must keep row[x] + c * offset within the sample range, because the
                // casts below wrap: at 8 bits a 255 with offset 1 would become 0 in the second
                // channel.
                const int v = row[x] + c * offset;
                // The sample index is scaled by the sample's byte size: x = 1, c = 2 at 48 bpp is
                // sample 5, at byte 10 of the row.
                unsigned char *p = src.data() + y * stride(n, bpp) + (x * channels + c) * (wide ? 2 : 1);
                if (wide) {
                    const auto s = static_cast<std::uint16_t>(v);
                    // Copied in the machine's own byte order; memcpy avoids writing a 16-bit value
                    // through a byte buffer's pointer.
                    std::memcpy(p, &s, 2);
                } else {
                    *p = static_cast<unsigned char>(v);
                }
            }
        }
    }
    std::vector<unsigned char> dst(static_cast<std::size_t>(stride(width, bpp) * kRows));
    EXPECT_EQ(resample_colour(src.data(), n, kRows, dst.data(), width, kRows, bpp, code), 0);
    std::vector<std::vector<int>> out(static_cast<std::size_t>(channels));
    // Reads back the first target row only and splits it by channel, so out[c][x] lines up with
    // the input row.
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
            const unsigned char *p = dst.data() + (x * channels + c) * (wide ? 2 : 1);
            int v = *p;
            if (wide) {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                v = s;
            }
            out[static_cast<std::size_t>(c)].push_back(v);
        }
    }
    return out;
}

// Values stay within 0 to 255 so that the same row and the same expected result serve the 8-bit
// and the 16-bit depths.
struct RowCase {
    const char *what;
    int filter;
    std::vector<int> row;
    int width;
    std::vector<int> expected;
};

// Two cases traced. Box, 4 to 2: position 0 takes source positions -1 and 0 at weight 0.5, and -1
// mirrors to 1, giving (100 + 0) / 2 = 50. Box, 3 to 2: the weight is 2/3 whatever the number of
// samples hit, so position 0 gets 10 * 2/3, cut to 6, and position 1 gets (20 + 30) * 2/3, cut to
// 33.
const RowCase kRowCases[] = {
    {"box shrink averages two samples", 1, {0, 100, 200, 50}, 2, {50, 150}},
    {"box at a centre between samples takes the lower", 1, {10, 20}, 4, {10, 10, 20, 20}},
    {"box weights are not normalised", 1, {10, 20, 30}, 2, {6, 33}},
    {"triangle enlarges linearly and repeats the edge", 2, {0, 90, 180}, 6, {0, 45, 90, 135, 180, 180}},
    {"triangle shrink truncates 228.75", 2, {0, 60, 120, 180, 240, 255}, 3, {30, 120, 228}},
    {"triangle at unchanged size copies", 2, {0, 17, 255, 3, 90}, 5, {0, 17, 255, 3, 90}},
    {"box at unchanged size copies", 1, {0, 17, 255, 3, 90}, 5, {0, 17, 255, 3, 90}},
    {"bell at unchanged size blurs 1/8 3/4 1/8", 3, {0, 0, 255, 0, 0}, 5, {0, 31, 191, 31, 0}},
    {"bspline at unchanged size blurs 1/6 2/3 1/6", 4, {0, 0, 255, 0, 0}, 5, {0, 42, 170, 42, 0}},
    {"mitchell at unchanged size blurs", 5, {0, 0, 255, 0, 0}, 5, {0, 14, 226, 14, 0}},
    {"lanczos keeps a constant 100 (sum 99.9999977)", 6, {100, 100, 100, 100}, 4, {100, 100, 100, 100}},
};

class RowExamples : public ::testing::TestWithParam<RowCase> {};

// Offset 0 puts the same row in every channel, so one expected row checks the grey path and all
// channels of the four colour depths.
TEST_P(RowExamples, GreyAndEveryColourDepth) {
    const RowCase &c = GetParam();
    EXPECT_EQ(scale_grey_row(c.row, c.width, c.filter), c.expected) << c.what;
    for (int bpp : {24, 32, 48, 64}) {
        const auto channels = scale_colour_row(c.row, c.width, c.filter, bpp, 0);
        for (const auto &channel : channels) {
            EXPECT_EQ(channel, c.expected) << c.what << " at " << bpp << " bpp";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Worked, RowExamples, ::testing::ValuesIn(kRowCases),
                         [](const ::testing::TestParamInfo<RowCase> &param) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name and wants names unique; the index provides that, as
                             // in case2_box_weights_are_not_normalised. The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string name = "case" + std::to_string(param.index) + "_";
                             for (const char *p = param.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(ResampleWeights, UnchangedSizeWindowsHoldTheStatedWeights) {
    struct Case {
        ResampleFilter filter;
        float support;
        std::vector<float> centre_weights; // positions i-1, i, i+1
    };
    // Compared exactly, so these are the single-precision results and not the ideal fractions:
    // Mitchell's side weight is 0.055555623, where 1/18 would be 0.055555556, because the filter's
    // constants are themselves rounded.
    const Case cases[] = {
        {filter_bell, 2.0f, {0.125f, 0.75f, 0.125f}},
        {filter_bspline, 2.0f, {0.16666667f, 0.6666667f, 0.16666667f}},
        {filter_mitchell, 2.0f, {0.055555623f, 0.88888896f, 0.055555623f}},
    };
    for (const Case &c : cases) {
        // With nine positions, the window of the middle one covers 2 to 6 and stays inside the
        // source, so no mirroring changes the pixel numbers checked below.
        ContributionList *lists = build_contributions(9, 9, 1.0f, c.filter, c.support);
        ASSERT_NE(lists, nullptr);
        const ContributionList &list = lists[4];
        ASSERT_EQ(list.count, 5); // the support-2 window, its ends at weight 0
        EXPECT_EQ(list.items[0].weight, 0.0f);
        EXPECT_EQ(list.items[4].weight, 0.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(list.items[k + 1].weight, c.centre_weights[static_cast<std::size_t>(k)]);
            EXPECT_EQ(list.items[k + 1].pixel, 3 + k);
        }
        free_contributions(lists);
    }
}

TEST(ResampleWeights, FiltersAtTheirBreakPoints) {
    struct Case {
        ResampleFilter filter;
        float t;
        float expected;
    };
    // Most of these points lie where a filter changes branch or ends. The box pair fixes which end
    // of its interval belongs to it, and Lanczos at 0 must give the limit 1 instead of dividing 0
    // by 0.
    const Case cases[] = {
        {filter_box, 0.5f, 1.0f},      {filter_box, -0.5f, 0.0f},        {filter_box, 0.0f, 1.0f},
        {filter_triangle, 1.0f, 0.0f}, {filter_triangle, -0.25f, 0.75f}, {filter_bell, 1.5f, 0.0f},
        {filter_bell, 0.5f, 0.5f},     {filter_bspline, 2.0f, 0.0f},     {filter_mitchell, 2.0f, 0.0f},
        {filter_lanczos, 3.0f, 0.0f},  {filter_lanczos, 0.0f, 1.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.filter(c.t), c.expected) << c.t;
    }
    // Single-precision pi makes the zeros of sinc tiny non-zero values.
    EXPECT_NE(filter_lanczos(1.0f), 0.0f);
    // With pi as 3.1415927f, sin(pi) is about -8.7e-8, which leaves a weight near -2.3e-8: not
    // zero, but well under this bound.
    EXPECT_LT(std::abs(filter_lanczos(1.0f)), 1e-7f);
    EXPECT_NE(filter_lanczos(2.0f), 0.0f);
}

// The two loose points of the contribution builder: indices that one
// mirror image does not bring back, and windows longer than the capacity
// formula allows.
TEST(ResampleContributions, EveryIndexInsideAndEveryContributorInItsOwnSlice) {
    struct Case {
        int source, target;
        ResampleFilter filter;
        float support;
        int expected_longest; // 0: not checked
    };
    // A source of one pixel needs repeated mirroring: for 1 to 5 with support 3, the window of
    // position 0 runs from -3 to 3 and all seven entries must land on pixel 0. In 5 to 1 the width
    // is 3 * 5 = 15, so 31 positions fold onto five pixels.
    const Case cases[] = {
        {1, 5, filter_lanczos, 3.0f, 7}, {1, 1, filter_mitchell, 2.0f, 5},
        {8, 3, filter_lanczos, 3.0f, 0}, {300, 100, filter_triangle, 1.0f, 7},
        {300, 100, filter_box, 1.0f, 7}, {2, 1, filter_bell, 2.0f, 0},
        {5, 1, filter_lanczos, 3.0f, 0},
    };
    for (const Case &c : cases) {
        // Divided in double and then rounded to float, exactly as reference::windows does it;
        // another rounding could move a window's end by one position and break the length
        // comparison below.
        const float scale = static_cast<float>(static_cast<double>(c.target) / c.source);
        ContributionList *lists = build_contributions(c.source, c.target, scale, c.filter, c.support);
        ASSERT_NE(lists, nullptr);
        int longest = 0;
        for (int i = 0; i < c.target; ++i) {
            longest = std::max(longest, lists[i].count);
            for (int t = 0; t < lists[i].count; ++t) {
                EXPECT_GE(lists[i].items[t].pixel, 0) << c.source << "->" << c.target;
                EXPECT_LT(lists[i].items[t].pixel, c.source) << c.source << "->" << c.target;
            }
            // The lists are expected in ascending order in shared storage, so the end of one list
            // must not pass the start of the next; otherwise filling list i + 1 would overwrite
            // contributors of list i.
            if (i + 1 < c.target) {
                EXPECT_LE(lists[i].items + lists[i].count, lists[i + 1].items) << "slices overlap";
            }
        }
        if (c.expected_longest != 0) {
            EXPECT_EQ(longest, c.expected_longest) << c.source << "->" << c.target;
        }
        // Each window is the run of whole positions of its (unmirrored)
        // extent, so its length follows from the reference's windows.
        const auto ref = reference::windows(c.source, c.target,
                                            c.filter == filter_lanczos    ? 6
                                            : c.filter == filter_mitchell ? 5
                                            : c.filter == filter_bell     ? 3
                                            : c.filter == filter_box      ? 1
                                                                          : 2);
        for (int i = 0; i < c.target; ++i) {
            // A differing count means a window was cut short or extended, even where
            // expected_longest is 0 and the longest list goes unchecked.
            ASSERT_EQ(static_cast<std::size_t>(lists[i].count), ref[static_cast<std::size_t>(i)].size());
        }
        free_contributions(lists);
    }
}

// 300 to 100 with support 1: the window of 7 (width 3.0, centre +- 3)
// must give exactly what a list with room for all seven gives.
TEST(ResampleContributions, SeventhContributorOfAThirdShrinkCounts) {
    ContributionList *lists =
        build_contributions(300, 100, static_cast<float>(100.0 / 300.0), filter_triangle, 1.0f);
    ASSERT_NE(lists, nullptr);
    const ContributionList &list = lists[50]; // centre 150
    // By the reference's arithmetic the two outermost positions sit at argument 1.0, where the
    // triangle is 0. A dropped seventh entry would therefore not show in scaled pixels, so the
    // count and both end positions are checked instead.
    ASSERT_EQ(list.count, 7);
    EXPECT_EQ(list.items[0].pixel, 147);
    EXPECT_EQ(list.items[6].pixel, 153);
    free_contributions(lists);
}

TEST(ResampleEdges, OvershootIsClampedAtBothEnds) {
    for (int code : {5, 6}) {
        for (int bpp : {24, 48}) {
            const int top = bpp == 48 ? 65535 : 255;
            // A hard step from 0 to the top value: Mitchell and Lanczos have negative weights,
            // which push sums below 0 just before the step and above the top just after it.
            const std::vector<int> row = {0, 0, 0, 0, top, top, top, top};
            // The plain sums under- and overshoot; the stored samples stop
            // at the range's ends.
            const auto ref = reference::windows(8, 19, code);
            double low = 0, high = 0;
            std::vector<int> line(row.begin(), row.end());
            for (const auto &w : ref) {
                const double s = reference::weighted_sum(w, line);
                low = std::min(low, s);
                high = std::max(high, s);
            }
            // Guards the example itself: if the sums stayed in range, the checks on the stored
            // samples would pass without any clamping having taken place.
            ASSERT_LT(low, 0.0);
            ASSERT_GT(high, double(top));
            const auto out = scale_colour_row(row, 19, code, bpp, 0);
            for (const auto &channel : out) {
                EXPECT_EQ(*std::min_element(channel.begin(), channel.end()), 0);
                EXPECT_EQ(*std::max_element(channel.begin(), channel.end()), top);
                // Beyond the extremes, each sample must match the reference's sum after the same
                // conversion, so values between the two ends are covered as well.
                for (std::size_t i = 0; i < ref.size(); ++i) {
                    EXPECT_EQ(channel[i], reference::convert(reference::weighted_sum(ref[i], line), top));
                }
            }
        }
    }
}

TEST(ResampleEdges, FourthChannelIsFiltered) {
    // Channel c holds row + c, so the fourth channel is 3, 103, 203, 53.
    const std::vector<int> row = {0, 100, 200, 50};
    for (int bpp : {32, 64}) {
        // Offset 1 gives each channel its own values, so a fourth channel that was copied from
        // another or left at zero is noticed. Box averaging of 3, 103, 203, 53 yields (103 + 3) /
        // 2 = 53 and (103 + 203) / 2 = 153.
        const auto out = scale_colour_row(row, 2, 1, bpp, 1);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], (std::vector<int>{50, 150}));
        EXPECT_EQ(out[3], (std::vector<int>{53, 153}));
    }
}

// The grey palette after resampling lists exactly the levels of the
// intermediate and the final image.
TEST(ResampleGrey, PaletteListsTheLevelsOfIntermediateAndTarget) {
    // 4 bpp with levels 17 i; shrinking 7 x 9 to 3 x 2 makes intermediate
    // levels that the vertical pass averages away.
    const int w = 7, h = 9;
    Palette palette{};
    for (int i = 0; i < 16; ++i) {
        // The factor 17 spreads 16 indices over the full range, as 17 * 15 = 255.
        const auto v = static_cast<unsigned char>(17 * i);
        palette.entries[i] = {v, v, v};
    }
    palette.entries[200] = {1, 2, 3}; // beyond 2^4: never consulted for a 4 bpp source
    std::vector<unsigned char> src(static_cast<std::size_t>(stride(w, 4) * h));
    reference::Image levels{w, h, 1, 255, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int index = (x * 5 + y * 3) % 16;
            unsigned char &b = src[static_cast<std::size_t>(y * stride(w, 4) + x / 2)];
            // The even pixel sits in the high four bits and the odd one in the low four; the mask
            // preserves the neighbour sharing the byte. For example, x = 3 goes into the low half
            // of byte 1.
            b = static_cast<unsigned char>(x % 2 == 0 ? (b & 0x0F) | (index << 4) : (b & 0xF0) | index);
            // Appended in the same row-major order as the packed source, so the reference sees the
            // same image as plain levels.
            levels.samples.push_back(17 * index);
        }
    }
    std::vector<unsigned char> dst(static_cast<std::size_t>(stride(3, 8) * 2));
    ASSERT_EQ(resample_grey(src.data(), w, h, 4, &palette, dst.data(), 3, 2, &palette, 2), 0);
    const auto ref = reference::resample(levels, 3, 2, 2);
    std::set<int> seen(ref.intermediate.samples.begin(), ref.intermediate.samples.end());
    seen.insert(ref.target.samples.begin(), ref.target.samples.end());
    // The intermediate image must contain a level the target lacks; without one, a palette built
    // from the target alone would pass too.
    ASSERT_GT(seen.size(), std::set<int>(ref.target.samples.begin(), ref.target.samples.end()).size());
    for (int v = 0; v < 256; ++v) {
        // Levels that never occur must be zeroed, which also means the odd entry 200 set above may
        // not survive. Level 0 gives 0 whether seen or not, so the loop cannot tell those two
        // apart.
        const unsigned char m = seen.count(v) != 0 ? static_cast<unsigned char>(v) : 0;
        EXPECT_EQ(palette.entries[v].red, m) << v;
        EXPECT_EQ(palette.entries[v].green, m) << v;
        EXPECT_EQ(palette.entries[v].blue, m) << v;
    }
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(dst[static_cast<std::size_t>(y * stride(3, 8) + x)], ref.target.at(x, y, 0));
        }
    }
}

TEST(ResampleGrey, OneBppExpandsToItsLevels) {
    // Levels 30 and 200 at 1 bpp: a 9-wide row crosses a byte boundary.
    Palette palette{};
    palette.entries[0] = {30, 30, 30};
    palette.entries[1] = {200, 200, 200};
    const int w = 9, h = 4;
    std::vector<unsigned char> src(static_cast<std::size_t>(stride(w, 1) * h));
    for (int y = 0; y < h; ++y) {
        // The leftmost pixel is the highest bit, so 0xA5 reads 200, 30, 200, 30, 30, 200, 30, 200,
        // and the ninth pixel is the top bit of the next byte.
        src[static_cast<std::size_t>(y * stride(w, 1))] = 0xA5;     // 1010 0101
        src[static_cast<std::size_t>(y * stride(w, 1) + 1)] = 0x80; // ninth pixel 1
    }
    std::vector<unsigned char> dst(static_cast<std::size_t>(stride(w, 8) * h));
    // Box at unchanged size copies, so the output shows the expansion from bits to levels by
    // itself.
    ASSERT_EQ(resample_grey(src.data(), w, h, 1, &palette, dst.data(), w, h, &palette, 1), 0);
    const int expected[] = {200, 30, 200, 30, 30, 200, 30, 200, 200};
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(dst[static_cast<std::size_t>(x)], expected[x]);
    }
    // After the call the palette is indexed by level: the colours given at entries 0 and 1 now
    // stand at 30 and 200, and an unused level such as 31 is 0.
    EXPECT_EQ(palette.entries[200].red, 200);
    EXPECT_EQ(palette.entries[30].blue, 30);
    EXPECT_EQ(palette.entries[31].red, 0);
}

TEST(ResampleRefusals, CodesForBadCalls) {
    // Sources use the first half and targets the second, so the two never overlap in the calls
    // below.
    std::vector<unsigned char> buf(4096);
    Palette grey = identity_grey();
    Palette coloured = grey;
    // Entry 3 is within the first 16, so this one palette is not grey for the 4 bpp case as well
    // as for the 8 bpp one.
    coloured.entries[3] = {3, 4, 3};
    Palette out{};
    struct Case {
        const char *what;
        int code;
        int expected;
    };
    // The calls run while this table is being built and the loop below only compares their codes.
    // Code 2 answers an unknown filter, an unsupported depth or a palette that is not grey; code 9
    // answers a null pointer or a negative size.
    const Case cases[] = {
        {"colour: unknown filter 0", resample_colour(buf.data(), 4, 4, buf.data() + 2048, 4, 4, 24, 0), 2},
        {"colour: unknown filter 7", resample_colour(buf.data(), 4, 4, buf.data() + 2048, 4, 4, 24, 7), 2},
        {"colour: 8 bpp", resample_colour(buf.data(), 4, 4, buf.data() + 2048, 4, 4, 8, 2), 2},
        {"colour: null source", resample_colour(nullptr, 4, 4, buf.data(), 4, 4, 24, 2), 9},
        {"colour: negative width", resample_colour(buf.data(), -1, 4, buf.data() + 2048, 4, 4, 24, 2), 9},
        {"grey: 24 bpp", resample_grey(buf.data(), 4, 4, 24, &grey, buf.data() + 2048, 4, 4, &out, 2), 2},
        {"grey: not grey 8 bpp",
         resample_grey(buf.data(), 4, 4, 8, &coloured, buf.data() + 2048, 4, 4, &out, 2), 2},
        {"grey: not grey 4 bpp",
         resample_grey(buf.data(), 4, 4, 4, &coloured, buf.data() + 2048, 4, 4, &out, 2), 2},
        {"grey: null palette", resample_grey(buf.data(), 4, 4, 8, nullptr, buf.data() + 2048, 4, 4, &out, 2),
         9},
        {"grey: unknown filter", resample_grey(buf.data(), 4, 4, 8, &grey, buf.data() + 2048, 4, 4, &out, 9),
         2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, c.expected) << c.what;
    }
    // A refused 8 bpp call leaves the target palette alone.
    EXPECT_EQ(out.entries[5].red, 0);
    // A non-grey 4 bpp palette among the first 16 entries is refused by
    // the expansion; entries beyond 16 do not matter to it.
    Palette late = grey;
    late.entries[20] = {1, 2, 3};
    // Here 1 means success and 0 refusal, the reverse of the resample calls, where 0 is success.
    EXPECT_EQ(expand_to_grey_levels(buf.data(), 4, 4, 4, &coloured, buf.data() + 2048, &out), 0);
    EXPECT_EQ(expand_to_grey_levels(buf.data(), 4, 4, 4, &late, buf.data() + 2048, &out), 1);
    // The palette is entirely grey here, so it is the depth of 8 bpp that is refused.
    EXPECT_EQ(expand_to_grey_levels(buf.data(), 4, 4, 8, &grey, buf.data() + 2048, &out), 0);
}

TEST(ResampleRefusals, DescriptorChecks) {
    ResampleImage *a = create_resample_image(4, 4, 24, nullptr);
    ResampleImage *b = create_resample_image(4, 4, 32, nullptr);
    ResampleImage *g = create_resample_image(4, 4, 8, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(g, nullptr);
    // Both images are 4 by 4, which leaves the depth, 24 against 32, as the difference that causes
    // the refusal.
    EXPECT_EQ(resample_two_pass(a, b, filter_box, 1.0f), 9);      // depths differ
    EXPECT_EQ(resample_two_pass(a, a, nullptr, 1.0f), 9);         // no filter
    EXPECT_EQ(resample_two_pass(g, g, filter_box, 1.0f), 9);      // 8 bpp without grey maps
    EXPECT_EQ(create_resample_image(4, 4, 16, nullptr), nullptr); // no such depth here
    // A zero width yields null as an unsupported depth does, so callers must test the result
    // before using it.
    EXPECT_EQ(create_resample_image(0, 4, 24, nullptr), nullptr);
    free_resample_image(a);
    free_resample_image(b);
    free_resample_image(g);
}

} // namespace
