// The shared rules of common/: case folding of ASCII letters only, hex
// digits, the row stride, the depth bits and extension lists of a file
// type, and the PXK_THREADS limit with the band split. Every library that
// includes them gets these answers.
#include "common/ascii.h"
#include "common/bands.h"
#include "common/filetype_rules.h"
#include "common/row_stride.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::ThreadLimit;

// Checks small helpers through tables: a row holds an input and the answer expected, and the input
// is streamed into the failure message, so a wrong row is named and the rows after it still run.
// The band tests add the environment and threads: ThreadLimit sets the variable before
// thread_limit is asked, and run_bands hands out rows that are counted one by one.
TEST(CommonAscii, OnlyAsciiLettersFold) {
    // The bytes C4 B1 are the UTF-8 dotless i and E4 is a Latin-1 letter; both have capitals
    // elsewhere, yet must pass unchanged. The characters @, [ and { border the letter ranges and
    // catch a bound that is off by one.
    EXPECT_EQ(common::ascii_uppercase("FtpMkDir i\xc4\xb1 \xe4 z{@["), "FTPMKDIR I\xc4\xb1 \xe4 Z{@[");
    EXPECT_EQ(common::ascii_lowercase("PASS Index=1 \xc4 Z{@["), "pass index=1 \xc4 z{@[");
    const struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"FTPSETBINARY", "FtpSetBinary", true}, {"ftpputunique", "FtpPutUnique", true},
        {"FtpPut", "FtpPutUnique", false},      {"", "", true},
        {"\xc4xt", "\xe4xt", false},            {"a\0b", "A\0B", true},
        {"[", "{", false}, // 0x5B and 0x7B differ by the case bit, but are no letters
    };
    for (const auto &c : cases) {
        EXPECT_EQ(common::equal_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(common::starts_with_ignore_case("SHA256:ab", "sha256:"));
    EXPECT_FALSE(common::starts_with_ignore_case("sha25", "sha256:"));
}

TEST(CommonAscii, HexDigits) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(common::hex_digit_value(digits[i]), values[i]) << digits[i];
    }
    // The explicit length keeps the NUL in the middle, where the constructor without one would
    // stop. The slash, colon, @, G, backquote and g border the three digit ranges, and \xff is
    // negative where char is signed.
    for (char c : std::string("gG/:@`x \0\xff", 11)) {
        EXPECT_EQ(common::hex_digit_value(c), -1) << int(c);
    }
}

TEST(CommonRowStride, RowsArePaddedToFourBytes) {
    const struct {
        std::int64_t width, bpp, stride;
    } cases[] = {
        {1, 1, 4},   {32, 1, 4},    {33, 1, 8},           {1, 4, 4},     {9, 4, 8},
        {3, 8, 4},   {5, 8, 8},     {3, 24, 12},          {4, 24, 12},   {5, 24, 16},
        {1, 32, 4},  {3, 48, 20},   {2, 64, 16},          {0, 24, 0},    {-40, 8, -36},
        {65535, 64, 524280}, {2147483647, 64, 17179869176},
    };
    // The negative width shows rounding toward zero: -40 * 8 + 31 is -289 bits, which divided by
    // 32 gives -9 words, or -36 bytes. The widest row needs its bit count in 64 bits.
    for (const auto &c : cases) {
        EXPECT_EQ(common::row_stride(c.width, c.bpp), c.stride) << c.width << " x " << c.bpp;
    }
}

TEST(CommonFiletype, DepthBits) {
    const struct {
        int bpp;
        unsigned read, write;
    } cases[] = {
        {1, PXK_READ_1, PXK_WRITE_1},    {4, PXK_READ_4, PXK_WRITE_4},    {8, PXK_READ_8, PXK_WRITE_8},
        {24, PXK_READ_24, PXK_WRITE_24}, {32, PXK_READ_32, PXK_WRITE_32}, {48, PXK_READ_48, PXK_WRITE_48},
        {64, PXK_READ_64, PXK_WRITE_64}, {0, 0, 0},                       {2, 0, 0},
        {16, 0, 0},                      {-8, 0, 0},                      {128, 0, 0},
    };
    unsigned seen = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(common::read_bit(c.bpp), c.read) << c.bpp;
        EXPECT_EQ(common::write_bit(c.bpp), c.write) << c.bpp;
        EXPECT_EQ(c.read & c.write, 0u) << c.bpp;
        seen |= c.read | c.write;
    }
    // Fourteen distinct bits, one per depth and direction.
    EXPECT_EQ(__builtin_popcount(seen), 14);
}

TEST(CommonFiletype, ExtensionListWordsAndCase) {
    // Spaces, commas and tabs separate the words, alone or in runs, and a word must match whole.
    // An extension that itself holds a separator, such as "tif,tiff", is not split and matches
    // nothing.
    struct Case {
        const char *list;
        const char *extension;
        bool contained;
    } cases[] = {
        {"jpg jpeg,jpe", "JPEG", true},
        {"jpg jpeg,jpe", "jpe", true},
        {"jpg jpeg,jpe", "jp", false},
        {"jpg jpeg,jpe", "jpegs", false},
        {"jpg jpeg,jpe", "", false},
        {"jpg jpeg jpe jfif", "jfif", true},
        {"tif, tiff", "tiff", true},
        {"tif, tiff", "TIF", true},
        {"\t,,png\t", "png", true},
        {"", "png", false},
        {"tif tiff", "tif,tiff", false},
        {"tif tiff", "ti f", false},
        // Longer than any stack copy would hold.
        {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffff", "FFFF", true},
        // Only A-Z fold: other bytes must match exactly.
        {"\xc4xt", "\xe4xt", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(common::extension_list_contains(c.list, c.extension), c.contained)
            << c.list << " / " << c.extension;
    }
}

TEST(CommonBands, ThreadsVariable) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Leading space is accepted, but trailing characters, zero, a negative number or no number at
    // all fall back to the core count. Too large a value is cut to 1024 (2000 gives 1024), while
    // one too long for a 64-bit integer counts as unreadable and gives the core count.
    const struct {
        std::optional<std::string> value;
        int limit;
    } cases[] = {
        {std::nullopt, cores}, {"", cores},     {"1", 1},        {"3", 3},      {"0", cores},
        {"-2", cores},         {"abc", cores},  {"4x", cores},   {" 4", 4},     {"2000", 1024},
        {"1024", 1024},        {"99999999999999999999", cores}, {"0x10", cores},
    };
    for (const auto &c : cases) {
        const ThreadLimit set(c.value);
        // A marker value: parsing the twenty-digit row with a strtol-like function would leave
        // ERANGE here, and callers must find their errno as it was.
        errno = 42;
        EXPECT_EQ(common::thread_limit(), c.limit) << c.value.value_or("<unset>");
        EXPECT_EQ(errno, 42) << "errno changed";
    }
    const ThreadLimit three("3");
    EXPECT_EQ(common::band_count(0), 1);
    EXPECT_EQ(common::band_count(2), 2);
    EXPECT_EQ(common::band_count(1000), 3);
}

TEST(CommonBands, BandsCoverEveryRowOnceAndDifferByAtMostOne) {
    for (int rows : {0, 1, 7, 100, 1001}) {
        for (int bands = 1; bands <= 9; ++bands) {
            std::vector<std::atomic<int>> hits(static_cast<std::size_t>(rows));
            // The split uses the count passed to the callback, not bands, so the rows would still
            // be covered if fewer bands ran. The counters are atomic because bands may run on
            // different threads.
            common::run_bands(bands, [&](int band, int count) {
                for (int r = common::band_start(band, count, rows); r < common::band_start(band + 1, count, rows);
                     ++r) {
                    hits[static_cast<std::size_t>(r)].fetch_add(1);
                }
            });
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(hits[static_cast<std::size_t>(r)].load(), 1) << rows << " rows, " << bands << " bands";
            }
            EXPECT_EQ(common::band_start(0, bands, rows), 0);
            EXPECT_EQ(common::band_start(bands, bands, rows), rows);
            for (int b = 0; b < bands; ++b) {
                // Seven rows in four bands have the quotient 1, so bands of 1 or 2 pass; giving
                // the whole remainder of 3 to one band would make it 4 and fail.
                const int size = common::band_start(b + 1, bands, rows) - common::band_start(b, bands, rows);
                EXPECT_LE(std::abs(size - rows / bands), 1) << rows << " rows, band " << b << " of " << bands;
            }
        }
    }
    // Beyond int: the split is computed in 64 bits for any row type.
    EXPECT_EQ(common::band_start(1, 2, std::int64_t{1} << 40), std::int64_t{1} << 39);
    // Twice 2147483647 no longer fits in an int; divided by 3 it rounds down to 1431655764.
    EXPECT_EQ(common::band_start(2, 3, 2147483647), 1431655764);
}

} // namespace
