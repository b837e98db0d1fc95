// The point sampler: which source pixel lands where, at every depth, and
// what it leaves alone.
#include "scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace pxkfuncs;

namespace {

// Checks scale_simple by painting source pixels whose values depend on their position and looking
// for those values in the target. marker() computes the value, put_pixel() and get_pixel() pack
// and unpack it at each depth, and integer division gives the expected source column and row.
// Further tests pin down the unused bits at a row's end, the error codes and the lookup of
// algorithm names. stride() gives the row length in bytes, rounded up to a multiple of 4.
std::int64_t stride(int width, int bpp) {
    return ((static_cast<std::int64_t>(width) * bpp + 31) / 32) * 4;
}

// Pixel value access for every depth; a pixel's value is an integer below
// 2^min(bpp, 31).
unsigned long long get_pixel(const unsigned char *row, int x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
        return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu;
    default: {
        // Starts at 0 because the copy fills only part of it: at 24 bpp three bytes are set and
        // five must stay 0.
        unsigned long long v = 0;
        std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * (bpp / 8), static_cast<std::size_t>(bpp / 8));
        return v;
    }
    }
}

void put_pixel(unsigned char *row, int x, int bpp, unsigned long long v) {
    switch (bpp) {
    case 1:
        // Clears the pixel's bit before setting it, so the other seven pixels in the byte survive
        // and an old 1 can be replaced by 0.
        row[x / 8] = static_cast<unsigned char>((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
        break;
    case 4:
        row[x / 2] = static_cast<unsigned char>(x % 2 == 0 ? (row[x / 2] & 0x0F) | ((v & 15) << 4)
                                                           : (row[x / 2] & 0xF0) | (v & 15));
        break;
    default:
        std::memcpy(row + static_cast<std::ptrdiff_t>(x) * (bpp / 8), &v, static_cast<std::size_t>(bpp / 8));
        break;
    }
}

// Source pixel (x, y) holds a value from which x and y can be told apart
// as far as the depth allows.
unsigned long long marker(int x, int y, int bpp) {
    // Pixel (2, 1) gives 262 + 7 + 1 = 270, which is cut to 14 at 8 bpp. At 1 bpp only the parity
    // is left, a checkerboard with 1 at (0, 0). At 64 bpp the multiplication spreads the value
    // into the higher bytes, so a copy of only the low half is noticed.
    const unsigned long long v =
        static_cast<unsigned long long>(x) * 131 + static_cast<unsigned long long>(y) * 7 + 1;
    return bpp >= 64 ? v * 0x0101010101ull : v & ((1ull << std::min(bpp, 48)) - 1);
}

struct Geometry {
    int sw, sh, tw, th;
};

TEST(ScaleSimple, EveryTargetPixelIsTheFlooredSourcePixel) {
    // Includes an unchanged width (9 to 9) and an unchanged height (3 to 3), each with the other
    // side scaled.
    const Geometry geometries[] = {{3, 2, 7, 5},  {7, 5, 3, 2},  {9, 4, 9, 6},  {10, 3, 17, 3},
                                   {17, 3, 1, 1}, {1, 1, 13, 2}, {33, 9, 8, 20}};
    for (int bpp : {1, 4, 8, 24, 32, 48, 64}) {
        for (const Geometry &g : geometries) {
            std::vector<unsigned char> src(static_cast<std::size_t>(stride(g.sw, bpp) * g.sh), 0);
            for (int y = 0; y < g.sh; ++y) {
                for (int x = 0; x < g.sw; ++x) {
                    put_pixel(src.data() + y * stride(g.sw, bpp), x, bpp, marker(x, y, bpp));
                }
            }
            std::vector<unsigned char> dst(static_cast<std::size_t>(stride(g.tw, bpp) * g.th), 0);
            ASSERT_EQ(scale_simple(src.data(), g.sw, g.sh, dst.data(), g.tw, g.th, bpp), 0);
            for (int y = 0; y < g.th; ++y) {
                for (int x = 0; x < g.tw; ++x) {
                    // Multiplying before dividing keeps the fraction until the floor: from 3 to 7
                    // columns, x = 5 gives 15 / 7 = 2. The result stays below the source size
                    // because x is below the target size.
                    const int sx = x * g.sw / g.tw, sy = y * g.sh / g.th;
                    ASSERT_EQ(get_pixel(dst.data() + y * stride(g.tw, bpp), x, bpp), marker(sx, sy, bpp))
                        << bpp << " bpp " << g.sw << "x" << g.sh << "->" << g.tw << "x" << g.th << " at " << x
                        << "," << y;
                }
            }
        }
    }
}

TEST(ScaleSimple, ColumnsTakenWhenWideningAndNarrowing) {
    struct Case {
        int sw, tw;
        std::vector<int> columns;
    };
    const Case cases[] = {{3, 7, {0, 0, 0, 1, 1, 2, 2}}, {7, 3, {0, 2, 4}}};
    for (const Case &c : cases) {
        std::vector<unsigned char> src(static_cast<std::size_t>(stride(c.sw, 8) * 4));
        for (int x = 0; x < c.sw; ++x) {
            // Each source byte holds its own column number, so the output row reads directly as
            // the list of columns taken.
            src[static_cast<std::size_t>(x)] = static_cast<unsigned char>(x);
        }
        std::vector<unsigned char> dst(static_cast<std::size_t>(stride(c.tw, 8)));
        ASSERT_EQ(scale_simple(src.data(), c.sw, 1, dst.data(), c.tw, 1, 8), 0);
        EXPECT_EQ(std::vector<int>(dst.begin(), dst.begin() + c.tw), c.columns);
    }
}

// Output bits and nibbles past the last pixel are 0 when the width
// changes; the row padding is never written.
TEST(ScaleSimple, PartialBytesAndPadding) {
    struct Case {
        int bpp, sw, tw;
        std::size_t last_byte; // the byte holding the last pixel
        unsigned char unused;  // its bits past the last pixel
    };
    // In the first case five nibbles end in the high half of byte 2, leaving mask 0x0F; in the
    // second, eleven bits end three bits into byte 1, leaving 0x1F.
    const Case cases[] = {{4, 2, 5, 2, 0x0F}, {1, 3, 11, 1, 0x1F}, {4, 7, 3, 1, 0x0F}};
    for (const Case &c : cases) {
        // The source is all ones and the target starts as 0xAA, so zeros in the unused bits can
        // only have been written on purpose, and an untouched padding byte is recognisable.
        std::vector<unsigned char> src(static_cast<std::size_t>(stride(c.sw, c.bpp)), 0xFF);
        std::vector<unsigned char> dst(static_cast<std::size_t>(stride(c.tw, c.bpp)), 0xAA);
        ASSERT_EQ(scale_simple(src.data(), c.sw, 1, dst.data(), c.tw, 1, c.bpp), 0);
        EXPECT_EQ(dst[c.last_byte] & c.unused, 0) << c.bpp << " bpp to width " << c.tw;
        for (std::size_t i = c.last_byte + 1; i < dst.size(); ++i) {
            EXPECT_EQ(dst[i], 0xAA) << "padding byte " << i << " written";
        }
    }
    // At an unchanged width the row is copied as it is, unused bits included.
    std::vector<unsigned char> src = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<unsigned char> dst(4, 0xAA);
    // Three nibbles fill one and a half bytes; the copy takes two whole bytes, so the spare nibble
    // arrives as F and the padding keeps 0xAA.
    ASSERT_EQ(scale_simple(src.data(), 3, 1, dst.data(), 3, 1, 4), 0);
    EXPECT_EQ(dst, (std::vector<unsigned char>{0xFF, 0xFF, 0xAA, 0xAA}));
}

TEST(ScaleSimple, RefusedCalls) {
    std::vector<unsigned char> buf(64);
    // Code 2 means a depth that is not handled; code 9 means a missing buffer or a size below 1.
    EXPECT_EQ(scale_simple(buf.data(), 2, 2, buf.data() + 32, 2, 2, 16), 2);
    EXPECT_EQ(scale_simple(buf.data(), 2, 2, buf.data() + 32, 2, 2, 2), 2);
    EXPECT_EQ(scale_simple(buf.data(), 0, 2, buf.data() + 32, 2, 2, 8), 9); // nothing to sample
    EXPECT_EQ(scale_simple(buf.data(), 2, -1, buf.data() + 32, 2, 2, 8), 9);
    EXPECT_EQ(scale_simple(nullptr, 2, 2, buf.data() + 32, 2, 2, 8), 9);
}

TEST(ScaleAlgorithmTable, NamesMatchExactly) {
    // 0 is a valid code, so a caller must test for a negative result to detect an unknown name.
    // Case and trailing blanks count.
    EXPECT_EQ(find_scale_algorithm("simple"), 0);
    EXPECT_EQ(find_scale_algorithm("lanczos"), 6);
    EXPECT_EQ(find_scale_algorithm("Bilinear"), -1);
    EXPECT_EQ(find_scale_algorithm("bilinear "), -1);
    EXPECT_EQ(find_scale_algorithm(""), -1);
}

} // namespace
