// The PNG writer filters bands of rows on several threads: the file is the
// same, byte for byte, at every thread count, and reads back to the same
// pixels.
#include "pxk_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace pxk_test;
using test_support::ThreadLimit;

TEST(PngThreads, TheFileIsTheSameAtEveryThreadCount) {
    TempDir dir;
    for (const int bpp : {24, 32, 64}) {
        SCOPED_TRACE(std::to_string(bpp) + " bpp");
        // Several MiB of rows, so that up to 16 bands are cut; smooth and
        // noisy parts, so that the filters differ from row to row.
        Picture src = synthetic(1500, 1201, bpp);
        std::mt19937 rng(static_cast<unsigned>(bpp));
        for (std::size_t i = 0; i < src.data.size(); ++i)
            if ((i / 20000) % 3 == 0)
                src.data[i] = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> one;
        {
            const ThreadLimit limit(1);
            ASSERT_EQ(encode(dir.path("one.png"), src, "level=1"), 0);
            one = read_file(dir.path("one.png"));
        }
        for (const int n : {2, 3, 16}) {
            const ThreadLimit limit(n);
            ASSERT_EQ(encode(dir.path("many.png"), src, "level=1"), 0);
            EXPECT_TRUE(read_file(dir.path("many.png")) == one) << n << " threads";
        }
        const Picture back = decode(dir.path("many.png"));
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(max_difference(canonical(back), canonical(src)), 0);
    }
}

} // namespace
