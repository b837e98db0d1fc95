// The PNG writer against libpng and pngcheck: the files are valid, the
// pixels come back unchanged, the filter of every row is the one libpng
// picks by default for the same rows, and `level=` reaches the compressor.
#include "pxk_test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <set>

namespace {

using namespace pxk_test;

// A picture with smooth and noisy parts, so that different rows are best
// served by different filters.
Picture varied(int width, int height, int bpp) {
    Picture p = synthetic(width, height, bpp);
    if (bpp < 24)
        return p;
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(width, bpp));
    const std::size_t used = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp / 8);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = p.data.data() + static_cast<std::size_t>(y) * stride;
        for (std::size_t i = 0; i < used; ++i) {
            state = state * 1103515245u + 12345u;
            const unsigned noise = (state >> 16) & 0xFFu;
            switch ((y / 5) % 4) {
            case 0: // horizontal gradient: Sub wins
                row[i] = static_cast<std::uint8_t>(i / 3);
                break;
            case 1: // vertical gradient: Up wins
                row[i] = static_cast<std::uint8_t>(y * 3 + (i % 7));
                break;
            case 2: // noise
                row[i] = static_cast<std::uint8_t>(noise);
                break;
            default: // mild noise on a diagonal ramp
                row[i] = static_cast<std::uint8_t>(i / 4 + static_cast<std::size_t>(y) * 2 + noise % 5);
                break;
            }
        }
    }
    return p;
}

// The same picture through libpng with its default settings.
bool libpng_write(const std::string &path, const Picture &pic) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(pic.width(), pic.bpp()));
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        const bool wide = pic.bpp() >= 48;
        const int colour = pic.bpp() == 24 || pic.bpp() == 48 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width()), static_cast<png_uint_32>(pic.height()),
                     wide ? 16 : 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png);
        if (wide)
            png_set_swap(png);
        for (int y = 0; y < pic.height(); ++y) {
            auto *row = const_cast<png_bytep>(pic.data.data() +
                                              static_cast<std::size_t>(pic.height() - 1 - y) * stride);
            png_write_row(png, row);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

// The filter byte of every row of a non-interlaced PNG file.
std::vector<int> row_filters(const std::string &path, std::size_t row_bytes, int height) {
    const std::vector<std::uint8_t> file = read_file(path);
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t len = static_cast<std::size_t>(file[at]) << 24 |
                                static_cast<std::size_t>(file[at + 1]) << 16 |
                                static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
        at += 12 + len;
    }
    std::vector<std::uint8_t> raw((row_bytes + 1) * static_cast<std::size_t>(height));
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, idat.data(), idat.size()) != Z_OK || size != raw.size()) {
        ADD_FAILURE() << "IDAT of " << path << " does not inflate to " << raw.size() << " bytes";
        return {};
    }
    std::vector<int> filters;
    for (int y = 0; y < height; ++y)
        filters.push_back(raw[static_cast<std::size_t>(y) * (row_bytes + 1)]);
    return filters;
}

TEST(pxk_png_encode, EveryDepthAndLevelIsValidAndDecodesToTheSamePixels) {
    TempDir dir;
    for (const int bpp : {1, 4, 8, 24, 32, 48, 64}) {
        for (const char *options : {"", "level=0", "level=1", "level=9"}) {
            SCOPED_TRACE(std::to_string(bpp) + " bpp, options '" + options + "'");
            // 37 columns: a partly used last byte at 1 and 4 bpp.
            const Picture src = varied(37, 29, bpp);
            const std::string out = dir.path("p.png");
            ASSERT_EQ(encode(out, src, options), 0);
            run("pngcheck -q " + out);
            const Picture back = decode(out);
            ASSERT_EQ(back.rc, 0);
            ASSERT_EQ(back.bpp(), bpp);
            EXPECT_EQ(max_difference(canonical(back), canonical(src)), 0);
        }
    }
}

TEST(pxk_png_encode, RowFiltersAreThoseLibpngChooses) {
    TempDir dir;
    struct Case {
        int width, height, bpp;
    } cases[] = {{61, 40, 24}, {61, 40, 32}, {33, 40, 48}, {33, 40, 64}, {1, 40, 24}, {50, 1, 24}};
    std::set<int> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bpp));
        const Picture src = varied(c.width, c.height, c.bpp);
        const std::string ours = dir.path("ours.png"), theirs = dir.path("libpng.png");
        ASSERT_EQ(encode(ours, src), 0);
        ASSERT_TRUE(libpng_write(theirs, src));
        const std::size_t row_bytes = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.bpp / 8);
        const std::vector<int> a = row_filters(ours, row_bytes, c.height);
        const std::vector<int> b = row_filters(theirs, row_bytes, c.height);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        seen.insert(a.begin(), a.end());
    }
    // The pictures exercise the choice, not one filter throughout.
    EXPECT_GE(seen.size(), 3u);
}

TEST(pxk_png_encode, PaletteRowsAreNotFilteredAndLevelZeroStores) {
    TempDir dir;
    Picture src = synthetic(64, 16, 8);
    for (std::size_t i = 0; i < src.data.size(); ++i)
        src.data[i] = static_cast<std::uint8_t>(i % 64 / 8); // runs of eight
    const std::string stored = dir.path("stored.png"), packed = dir.path("packed.png");
    ASSERT_EQ(encode(stored, src, "level=0"), 0);
    ASSERT_EQ(encode(packed, src, "level=9"), 0);
    for (const int f : row_filters(stored, 64, 16))
        EXPECT_EQ(f, 0);
    // Stored blocks hold every filtered byte (and the 768-byte palette is
    // in both files); level 9 finds the repeated rows.
    constexpr std::size_t kRaw = 16 * 65, kPalette = 768;
    EXPECT_GT(read_file(stored).size(), kRaw + kPalette);
    EXPECT_LT(read_file(packed).size(), kPalette + kRaw / 4);
}

} // namespace
