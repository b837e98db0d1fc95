// The transform workers against a plain pixel-by-pixel reference.
//
// Every depth the workers handle, with odd and even widths and sizes that
// cross the transposition's tile edges, on images of random pixels whose
// row padding is random too (a worker must not let padding leak into
// pixels). The reference reads and writes single pixels the slow, obvious
// way; the workers must agree with it on every pixel and leave zero in the
// padding of the rows they write.
#include "pxkmem.h"
#include "transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pxkfuncs;

// The bytes hold height rows of stride() bytes each, padding included. The pixel helpers rely on
// that and check no bounds.
struct Image {
    int width = 0;
    int height = 0;
    int bpp = 0;
    std::vector<unsigned char> bytes;

    // Plain int arithmetic is enough for the images built here: the widest has 300 pixels of at
    // most 64 bits, 19200 bits to a row.
    int stride() const { return ((width * bpp + 31) / 32) * 4; }
    // Fields other than the three set here are zero. Each call builds a new header, so a worker
    // that swaps width and height in it does not touch the image.
    ImageHeader header() const {
        ImageHeader h{};
        h.width = width;
        h.height = height;
        h.bpp = bpp;
        return h;
    }
};

// The zero fill matters for the reference: put_pixel writes nothing but pixel bits, so the padding
// of an image built on this one stays zero.
Image blank(int width, int height, int bpp) {
    Image im{width, height, bpp, {}};
    im.bytes.assign(static_cast<std::size_t>(im.stride()) * height, 0);
    return im;
}

// Every byte is overwritten, padding too. A row of 10 pixels at 1 bpp has 4 bytes, so 22 of its 32
// bits are noise that no result may show as pixels.
Image random_image(int width, int height, int bpp, unsigned seed) {
    Image im = blank(width, height, bpp);
    std::mt19937 gen(seed);
    for (auto &b : im.bytes) {
        b = static_cast<unsigned char>(gen());
    }
    return im;
}

std::uint64_t get_pixel(const Image &im, int r, int c) {
    const unsigned char *row = im.bytes.data() + static_cast<std::size_t>(r) * im.stride();
    switch (im.bpp) {
    case 1:
        // Column 9 is in byte 1 at bit 7 - 1 = 6, so a second byte of 0x40 makes it set.
        return (row[c / 8] >> (7 - c % 8)) & 1u;
    case 4:
        return c % 2 == 0 ? row[c / 2] >> 4 : row[c / 2] & 0x0Fu;
    default: {
        const int n = im.bpp / 8;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            // The byte is widened before the shift because 48 and 64 bpp shift by up to 40 and 56
            // bits, more than an int can hold.
            v |= static_cast<std::uint64_t>(row[c * n + i]) << (8 * i);
        }
        return v;
    }
    }
}

// The inverse of get_pixel. At 1 and 4 bpp it changes just the pixel's own bits, so pixels sharing
// a byte can be written in any order.
void put_pixel(Image &im, int r, int c, std::uint64_t v) {
    unsigned char *row = im.bytes.data() + static_cast<std::size_t>(r) * im.stride();
    switch (im.bpp) {
    case 1: {
        const auto bit = static_cast<unsigned char>(0x80u >> (c % 8));
        row[c / 8] = static_cast<unsigned char>(v != 0 ? row[c / 8] | bit : row[c / 8] & ~bit);
        break;
    }
    case 4:
        row[c / 2] = static_cast<unsigned char>(c % 2 == 0 ? (row[c / 2] & 0x0F) | (v << 4)
                                                           : (row[c / 2] & 0xF0) | (v & 0x0F));
        break;
    default:
        for (int i = 0; i < im.bpp / 8; ++i) {
            row[c * (im.bpp / 8) + i] = static_cast<unsigned char>(v >> (8 * i));
        }
    }
}

// The reference: the pixel at (r, c) of the result is the source pixel
// where(r, c) names.
template <typename Where> Image remap(const Image &src, int width, int height, Where where) {
    Image out = blank(width, height, src.bpp);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The mapping runs backwards, from result to source, so each result pixel is written
            // exactly once and none can be left out, whatever the mapping does.
            const auto [sr, sc] = where(r, c);
            put_pixel(out, r, c, get_pixel(src, sr, sc));
        }
    }
    return out;
}

// Bytes of a row that hold pixels, for the bits-and-bytes comparison of
// padding: the rest of the stride, and the unused bits of the last pixel
// byte, must be zero.
bool padding_is_zero(const Image &im) {
    const int bits = im.width * im.bpp;
    for (int r = 0; r < im.height; ++r) {
        const unsigned char *row = im.bytes.data() + static_cast<std::size_t>(r) * im.stride();
        // Three pixels at 4 bpp are 12 bits: byte 1 is half used, and the mask 0xFF >> 4 = 0x0F
        // picks its unused low half. When the pixels end on a byte edge there is no such byte to
        // test.
        if (bits % 8 != 0 && (row[bits / 8] & (0xFFu >> (bits % 8))) != 0) {
            return false;
        }
        // Rounding up gives the first byte that holds no pixel bits at all; for the same 12 bits
        // that is byte 2.
        for (int i = (bits + 7) / 8; i < im.stride(); ++i) {
            if (row[i] != 0) {
                return false;
            }
        }
    }
    return true;
}

// An empty string means equal, so a test that expects "" prints the place of the first wrong pixel
// when it fails. Padding is not looked at here; padding_is_zero covers it.
std::string first_difference(const Image &got, const Image &want) {
    // The shapes must agree before any pixel is read, because the loops below index both images by
    // the wanted shape.
    if (got.width != want.width || got.height != want.height || got.bpp != want.bpp) {
        return "geometry " + std::to_string(got.width) + "x" + std::to_string(got.height) + " want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (int r = 0; r < want.height; ++r) {
        for (int c = 0; c < want.width; ++c) {
            if (get_pixel(got, r, c) != get_pixel(want, r, c)) {
                return "pixel row " + std::to_string(r) + " column " + std::to_string(c);
            }
        }
    }
    return "";
}

// A pxkmem buffer holding a copy of an image, for the workers that replace
// their buffer (the old one goes back through pxkmem_free).
struct Held {
    // Workers that replace the buffer take data and size by reference and update them together
    // with the header, so all three have to be read after the call and belong together.
    PxkBuffer data;
    std::int32_t size = 0;
    explicit Held(const std::vector<unsigned char> &bytes)
        : data(make_pxk_buffer(static_cast<std::int64_t>(bytes.size()))),
          size(static_cast<std::int32_t>(bytes.size())) {
        std::memcpy(data.get(), bytes.data(), bytes.size());
    }
};

// The header has to be the one the worker updated, as the row stride follows from it. The byte
// count comes from the buffer's own size, which lets the tests check what the worker reported.
Image from_buffer(const ImageHeader &h, const Held &buf) {
    Image im{h.width, h.height, h.bpp, {}};
    im.bytes.assign(buf.data.get(), buf.data.get() + buf.size);
    return im;
}

struct Shape {
    int bpp, width, height;
};

std::vector<Shape> all_shapes() {
    // Widths: 1, odd and even, multiples of 8 and not, and across the
    // 64-pixel tiles of the transposition; 300 crosses the 1 bpp tile of
    // 32 bytes (256 pixels) in either direction.
    const int depths[] = {1, 4, 8, 24, 32, 48, 64};
    const int sizes[][2] = {{1, 1},   {3, 2},   {2, 3},   {8, 5},   {10, 3},   {13, 7},  {11, 4},
                            {16, 16}, {65, 70}, {130, 9}, {7, 131}, {300, 17}, {17, 300}};
    // Seven depths times 13 sizes make 91 shapes, and each of them runs through all four tests of
    // the suite below.
    std::vector<Shape> shapes;
    for (int bpp : depths) {
        for (const auto &s : sizes) {
            shapes.push_back({bpp, s[0], s[1]});
        }
    }
    return shapes;
}

class WorkerVersusReference : public ::testing::TestWithParam<Shape> {
  protected:
    Image source() const {
        const Shape s = GetParam();
        // The seed depends on the shape alone, so the tests of one shape share the same source
        // image and a failure can be repeated.
        return random_image(s.width, s.height, s.bpp,
                            static_cast<unsigned>(s.bpp * 1000 + s.width * 31 + s.height));
    }
};

TEST_P(WorkerVersusReference, FlipRowsExchangesWholeRows) {
    const Image src = source();
    Image got = src;
    ImageHeader h = src.header();
    ASSERT_TRUE(flip_rows(h, got.bytes.data()));
    // Whole rows move, padding included, so compare bytes.
    for (int r = 0; r < src.height; ++r) {
        // The padding of the source is random, so rows that moved without their padding would
        // differ here.
        ASSERT_EQ(0, std::memcmp(got.bytes.data() + r * src.stride(),
                                 src.bytes.data() + (src.height - 1 - r) * src.stride(), src.stride()))
            << "row " << r;
    }
}

TEST_P(WorkerVersusReference, MirrorRowsReversesPixels) {
    const Image src = source();
    Image got = src;
    ImageHeader h = src.header();
    ASSERT_TRUE(mirror_rows(h, got.bytes.data()));
    const Image want = remap(src, src.width, src.height, [&](int r, int c) {
        return std::pair{r, src.width - 1 - c};
    });
    EXPECT_EQ("", first_difference(got, want));
    // The source padding was random, so zeros here mean that the worker cleared it and did not
    // carry it along or mirror it into the row.
    EXPECT_TRUE(padding_is_zero(got));
}

TEST_P(WorkerVersusReference, TransposeSwapsRowsAndColumns) {
    const Image src = source();
    // The caller provides the target with width and height already swapped; transpose_image only
    // fills it and returns no status.
    Image got = blank(src.height, src.width, src.bpp);
    // Garbage in the target shows any byte the worker leaves unwritten.
    std::fill(got.bytes.begin(), got.bytes.end(), 0xA5);
    transpose_image(src.header(), src.bytes.data(), got.bytes.data());
    const Image want = remap(src, src.height, src.width, [](int r, int c) { return std::pair{c, r}; });
    EXPECT_EQ("", first_difference(got, want));
    // With the target filled beforehand, this holds only if the worker writes the padding itself.
    // A 3x2 image at 8 bpp becomes rows of 2 pixels in 4 bytes, so two bytes of each row must be
    // set to zero.
    EXPECT_TRUE(padding_is_zero(got));
}

TEST_P(WorkerVersusReference, RotationsMoveEveryPixelWhereTheAngleSays) {
    const Image src = source();
    const int w = src.width;
    const int h = src.height;
    struct Turn {
        int angle;
        int width, height;
        // The mappings are plain functions that capture nothing, so the source width and height
        // are passed in on each call.
        std::pair<int, int> (*where)(int r, int c, int w, int h);
    };
    // Width and height are those of the result. At 90 degrees result pixel (0, 0) comes from row 0
    // and the last source column, so rows 1 2 3 and 4 5 6 turn into 3 6, 2 5 and 1 4.
    const Turn turns[] = {
        {90, h, w,
         [](int r, int c, int ww, int) {
             return std::pair{c, ww - 1 - r};
         }},
        {180, w, h,
         [](int r, int c, int ww, int hh) {
             return std::pair{hh - 1 - r, ww - 1 - c};
         }},
        {270, h, w,
         [](int r, int c, int, int hh) {
             return std::pair{hh - 1 - c, r};
         }},
    };
    for (const Turn &t : turns) {
        // Each angle starts from a new copy, because rotate_image works on the buffer it is given
        // and would otherwise turn the previous result again.
        Held buf(src.bytes);
        ImageHeader hdr = src.header();
        ASSERT_TRUE(rotate_image(hdr, buf.data, buf.size, t.angle)) << t.angle;
        const Image want = remap(src, t.width, t.height, [&](int r, int c) { return t.where(r, c, w, h); });
        const Image got = from_buffer(hdr, buf);
        EXPECT_EQ("", first_difference(got, want)) << "angle " << t.angle;
        EXPECT_EQ(want.bytes.size(), static_cast<std::size_t>(buf.size)) << "angle " << t.angle;
        EXPECT_TRUE(padding_is_zero(got)) << "angle " << t.angle;
    }
}

INSTANTIATE_TEST_SUITE_P(AllDepths, WorkerVersusReference, ::testing::ValuesIn(all_shapes()),
                         [](const ::testing::TestParamInfo<Shape> &p) {
                             // GoogleTest wants parameter names that are unique and made of
                             // letters, digits and underscores. The name is the whole shape, as in
                             // bpp24_65x70, so listing a shape twice would clash.
                             return "bpp" + std::to_string(p.param.bpp) + "_" +
                                    std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

// The worked examples, byte for byte.
Image rows_8bpp(int width, const std::vector<std::vector<int>> &rows) {
    // Each inner list must have at least width values between 0 and 255; shorter ones would be
    // read past their end.
    Image im = blank(width, static_cast<int>(rows.size()), 8);
    for (int r = 0; r < im.height; ++r) {
        for (int c = 0; c < width; ++c) {
            put_pixel(im, r, c, static_cast<std::uint64_t>(rows[r][c]));
        }
    }
    return im;
}

TEST(TransformExamples, ThreeByTwoThroughTransposeAndEveryAngle) {
    const Image src = rows_8bpp(3, {{1, 2, 3}, {4, 5, 6}});
    struct Case {
        int angle; // 0 means a plain transposition
        Image want;
    };
    // The last two angles are reduced before the call: -90 becomes 270 and 450 becomes 90, so they
    // must give the same rows as those angles.
    const Case cases[] = {
        {0, rows_8bpp(2, {{1, 4}, {2, 5}, {3, 6}})},
        {90, rows_8bpp(2, {{3, 6}, {2, 5}, {1, 4}})},
        {180, rows_8bpp(3, {{6, 5, 4}, {3, 2, 1}})},
        {270, rows_8bpp(2, {{4, 1}, {5, 2}, {6, 3}})},
        {normalise_angle(-90), rows_8bpp(2, {{4, 1}, {5, 2}, {6, 3}})},
        {normalise_angle(450), rows_8bpp(2, {{3, 6}, {2, 5}, {1, 4}})},
    };
    for (const Case &c : cases) {
        Held buf(src.bytes);
        ImageHeader hdr = src.header();
        const bool ok = c.angle == 0 ? transpose_data(hdr, buf.data, buf.size)
                                     : rotate_image(hdr, buf.data, buf.size, c.angle);
        ASSERT_TRUE(ok);
        EXPECT_EQ(c.want.width, hdr.width) << c.angle;
        EXPECT_EQ(c.want.height, hdr.height) << c.angle;
        // Whole buffers are compared, so the zero padding of the expected rows is checked along
        // with the pixels.
        EXPECT_EQ(c.want.bytes, from_buffer(hdr, buf).bytes) << "angle " << c.angle;
    }
}

TEST(TransformExamples, AngleReductionIntoOneTurn) {
    // The result is in 0 to 359 and is not rounded to a quarter turn: 45 stays 45. The largest int
    // leaves 2147483647 - 360 * 5965232 = 127. The smallest leaves -128, which becomes 232; it has
    // no positive counterpart in an int, so a reduction that negated it first would overflow.
    const std::pair<int, int> cases[] = {{0, 0},
                                         {360, 0},
                                         {-360, 0},
                                         {720, 0},
                                         {-90, 270},
                                         {450, 90},
                                         {-450, 270},
                                         {45, 45},
                                         {-1, 359},
                                         {2147483647, 127},
                                         {-2147483647 - 1, 232}};
    for (const auto &[angle, want] : cases) {
        EXPECT_EQ(want, normalise_angle(angle)) << angle;
    }
}

TEST(TransformExamples, VerticalKeepsTheMiddleRow) {
    // With three rows only the outer two trade places and the middle one has no partner.
    Image im = rows_8bpp(2, {{1, 2}, {3, 4}, {5, 6}});
    ASSERT_TRUE(flip_rows(im.header(), im.bytes.data()));
    EXPECT_EQ(rows_8bpp(2, {{5, 6}, {3, 4}, {1, 2}}).bytes, im.bytes);
}

TEST(TransformExamples, PackedRowsMirrored) {
    struct Case {
        int bpp, width;
        std::vector<unsigned char> row, want;
    };
    // At 1 bpp, 0xC0 0x40 holds the bits 11000000 01. Reversed they are 10000000 11, packed as
    // 0x80 0xC0, so pixels cross the byte edge and reversing each byte is not enough. The widths 4
    // at 4 bpp and 8 at 1 bpp end on a byte edge and need no such shift.
    const Case cases[] = {
        // 1, 1, 0, 0, 0, 0, 0, 0, 0, 1 becomes 1, 0, 0, 0, 0, 0, 0, 0, 1, 1.
        {1, 10, {0xC0, 0x40, 0x00, 0x00}, {0x80, 0xC0, 0x00, 0x00}},
        // Padding bits of the source must not show up as pixels.
        {1, 10, {0xC0, 0x7F, 0xFF, 0xFF}, {0x80, 0xC0, 0x00, 0x00}},
        // 1, 2, 3 becomes 3, 2, 1.
        {4, 3, {0x12, 0x30, 0x00, 0x00}, {0x32, 0x10, 0x00, 0x00}},
        {4, 3, {0x12, 0x3F, 0xEE, 0xEE}, {0x32, 0x10, 0x00, 0x00}},
        {4, 4, {0x12, 0x34, 0x00, 0x00}, {0x43, 0x21, 0x00, 0x00}},
        {1, 8, {0x01, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        Image im{c.width, 1, c.bpp, c.row};
        ASSERT_TRUE(mirror_rows(im.header(), im.bytes.data()));
        EXPECT_EQ(c.want, im.bytes) << c.bpp << " bpp, width " << c.width;
    }
}

TEST(TransformExamples, TranspositionResizesTheData) {
    struct Case {
        int bpp, width, height, new_size;
    };
    // In the last two cases, rows of 9 pixels at 4 bpp are 36 bits and take 8 bytes, with 5 such
    // rows; rows of 3 pixels at 64 bpp take 24 bytes without padding, with 2 such rows.
    const Case cases[] = {
        {1, 100, 1, 4 * 100}, // one 16-byte row becomes 100 rows of 4 bytes
        {1, 1, 100, 16 * 1},  // and back
        {24, 3, 2, 8 * 3},    // rows of 2 pixels: 6 bytes padded to 8
        {4, 5, 9, 8 * 5},     {64, 2, 3, 24 * 2},
    };
    for (const Case &c : cases) {
        const Image src = random_image(c.width, c.height, c.bpp, 7);
        Held buf(src.bytes);
        ImageHeader hdr = src.header();
        ASSERT_TRUE(transpose_data(hdr, buf.data, buf.size));
        EXPECT_EQ(c.new_size, buf.size) << c.bpp << " bpp " << c.width << "x" << c.height;
        EXPECT_EQ(c.height, hdr.width);
        EXPECT_EQ(c.width, hdr.height);
    }
}

TEST(TransformLimits, DepthsOutsideTheSetAreLeftAlone) {
    // flip_rows moves rows of any depth; mirror_rows leaves other depths
    // unchanged and transpose_image writes nothing.
    for (int bpp : {2, 16, 0}) {
        SCOPED_TRACE(bpp);
        EXPECT_FALSE(transform_depth_supported(bpp));
        // At depth 0 the stride would be 0 and the image would have no bytes, so an 8 bpp image is
        // built and only the header passed to the workers says 0.
        Image im = random_image(5, 3, bpp == 0 ? 8 : bpp, 3);
        im.bpp = bpp == 0 ? 8 : bpp;
        ImageHeader h = im.header();
        h.bpp = bpp;
        const Image before = im;
        // A true result does not mean that pixels moved: for these depths the call succeeds and
        // the bytes stay as they were.
        EXPECT_TRUE(mirror_rows(h, im.bytes.data()));
        EXPECT_EQ(before.bytes, im.bytes);
        // The target has room for a real result: 5x3 at 16 bpp would transpose to 5 rows of 8
        // bytes, 40 in all. A worker that did write would change the fill inside the vector.
        std::vector<unsigned char> target(64, 0x5A);
        transpose_image(h, im.bytes.data(), target.data());
        EXPECT_EQ(std::vector<unsigned char>(64, 0x5A), target);
    }
    Image im = rows_8bpp(4, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    ImageHeader h = im.header();
    // Two pixels of 16 bits take the same 32 bits as four of 8, so the rows keep their length and
    // only the depth in the header is new to flip_rows.
    h.width = 2;
    h.bpp = 16; // same 8-byte rows
    ASSERT_TRUE(flip_rows(h, im.bytes.data()));
    EXPECT_EQ(rows_8bpp(4, {{5, 6, 7, 8}, {1, 2, 3, 4}}).bytes, im.bytes);
}

TEST(TransformLimits, SizesBeyondASigned32BitCountAreRefused) {
    // Two pixels at 24 bpp are 48 bits, rounded up to two 32-bit words. Sizes that are zero,
    // negative or too large answer -1, which no valid size can be; 65536 rows of 65536 bytes would
    // be 2^32.
    EXPECT_EQ(8, transform_row_stride(2, 24));
    EXPECT_EQ(-1, transform_row_stride(0, 24));
    EXPECT_EQ(-1, transform_row_stride(-3, 8));
    EXPECT_EQ(-1, transform_data_size(65536, 65536, 8));
    EXPECT_EQ(-1, transform_data_size(1, 0, 8));
    // A 1 bpp row of 2^29 pixels is 64 MB, but its transposition would be
    // 2^29 rows of 4 bytes, beyond what the allocator can count. The size
    // is refused before the data is read, so a small buffer stands in.
    ImageHeader hdr{};
    hdr.width = 1 << 29;
    hdr.height = 1;
    hdr.bpp = 1;
    Held buf(std::vector<unsigned char>(16, 0xFF));
    // The raw address is kept to show that a refused call leaves the very same buffer in place,
    // not an equal copy.
    const unsigned char *const before = buf.data.get();
    // The result would need 2^29 * 4 = 2^31 bytes, one more than the largest signed 32-bit number.
    EXPECT_FALSE(transpose_data(hdr, buf.data, buf.size));
    EXPECT_EQ(1 << 29, hdr.width);
    EXPECT_EQ(before, buf.data.get());
    EXPECT_EQ(16, buf.size);
}

// Palette expansion against the reference colour lookup.
Palette test_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        // The channels run differently so that a mix-up shows: entry 100 is red 100, green 155 and
        // blue 700 - 512 = 188.
        p.entries[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>(i * 7)};
    }
    return p;
}

TEST(PaletteExpansion, EveryPaletteDepthAgainstTheReference) {
    const Palette pal = test_palette();
    for (int bpp : {1, 4, 8}) {
        // At 1 bpp the widths 8 and 64 fill their last byte while 9 and 17 put a single pixel into
        // a new one; at 4 bpp the odd widths leave half a byte unused.
        for (int width : {1, 3, 8, 9, 17, 64}) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp width " + std::to_string(width));
            const Image src = random_image(width, 5, bpp, static_cast<unsigned>(width + bpp));
            Held buf(src.bytes);
            ImageHeader hdr = src.header();
            ASSERT_TRUE(expand_palette_data(hdr, pal, buf.data, buf.size));
            ASSERT_EQ(24, hdr.bpp);
            const Image got = from_buffer(hdr, buf);
            // The size is settled before the pixel loop, which reads 5 rows of this stride.
            ASSERT_EQ(static_cast<std::size_t>(got.stride()) * 5, got.bytes.size());
            for (int r = 0; r < 5; ++r) {
                for (int c = 0; c < width; ++c) {
                    const PaletteEntry &e = pal.entries[get_pixel(src, r, c)];
                    // Blue is stored first and so is the lowest byte of the number get_pixel
                    // returns. Entry 5, with red 5, green 250 and blue 35, gives 0x05FA23.
                    const std::uint64_t want = e.blue | (e.green << 8) | (e.red << 16);
                    ASSERT_EQ(want, get_pixel(got, r, c)) << "row " << r << " column " << c;
                }
            }
            EXPECT_TRUE(padding_is_zero(got));
        }
    }
}

TEST(PaletteExpansion, WorkedExamples) {
    // Entries not set below stay zero, which is black; the 1 bpp case relies on this for entry 0.
    Palette pal{};
    pal.entries[5] = {10, 20, 30};
    pal.entries[1] = {1, 2, 3};
    pal.entries[2] = {4, 5, 6};
    pal.entries[3] = {7, 8, 9};
    struct Case {
        int bpp, width;
        std::vector<unsigned char> row, want;
    };
    // Three pixels need 9 bytes of colour and 3 of padding. In the last case 0x40 holds the
    // indices 0 and 1, so a black pixel comes before blue 3, green 2, red 1, and two padding bytes
    // follow.
    const Case cases[] = {
        {8, 1, {5, 0, 0, 0}, {30, 20, 10, 0}},
        {4, 3, {0x12, 0x30, 0, 0}, {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}},
        // Entry 0 was never supplied: black.
        {1, 2, {0x40, 0, 0, 0}, {0, 0, 0, 3, 2, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        Held buf(c.row);
        Image src{c.width, 1, c.bpp, c.row};
        ImageHeader hdr = src.header();
        ASSERT_TRUE(expand_palette_data(hdr, pal, buf.data, buf.size));
        EXPECT_EQ(c.want, from_buffer(hdr, buf).bytes) << c.bpp << " bpp";
    }
}

TEST(PaletteExpansion, TrueColourPassesAndOtherDepthsAreRefused) {
    const Palette pal = test_palette();
    const Image src = random_image(3, 2, 24, 9);
    Held buf(src.bytes);
    const unsigned char *const before = buf.data.get();
    ImageHeader hdr = src.header();
    ASSERT_TRUE(expand_palette_data(hdr, pal, buf.data, buf.size));
    // Data already at 24 bpp is passed through: the buffer is the same one and even its random
    // padding stays, unlike the zero padding of expanded rows.
    EXPECT_EQ(before, buf.data.get());
    EXPECT_EQ(src.bytes, from_buffer(hdr, buf).bytes);
    for (int bpp : {16, 32, 2}) {
        // Only the header's depth changes between rounds. Each refusal must leave header and
        // buffer alone, which is why one buffer can serve all three.
        hdr.bpp = bpp;
        EXPECT_FALSE(expand_palette_data(hdr, pal, buf.data, buf.size)) << bpp;
        EXPECT_EQ(bpp, hdr.bpp);
        EXPECT_EQ(before, buf.data.get());
    }
}

} // namespace
