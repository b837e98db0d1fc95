// pxkmem: blocks are usable over their whole size, null and zero behave,
// and a foreign or twice released pointer stops the process with the
// allocator's assertion report.
#include "pxkmem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using pxkfuncs::pxkmem_alloc;
using pxkfuncs::pxkmem_free;

TEST(Pxkmem, BlocksHoldTheirSize) {
    for (std::int64_t size : {0, 1, 24, 4095, 4096, 4097, 3 * 1024 * 1024 + 7}) {
        auto *p = static_cast<unsigned char *>(pxkmem_alloc(size));
        ASSERT_NE(p, nullptr) << size;
        std::memset(p, 0xA5, static_cast<std::size_t>(size));
        if (size > 0) {
            EXPECT_EQ(p[size - 1], 0xA5);
        }
        pxkmem_free(p);
    }
}

TEST(Pxkmem, CountsLiveBlocks) {
    std::size_t before = pxkfuncs::pxkmem_live_blocks();
    void *a = pxkmem_alloc(10);
    void *b = pxkmem_alloc(10);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), before + 2);
    pxkmem_free(a);
    pxkmem_free(b);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), before);
}

TEST(Pxkmem, RefusesNegativeSizes) {
    EXPECT_EQ(pxkmem_alloc(-1), nullptr);
}

TEST(Pxkmem, NullIsIgnored) {
    pxkmem_free(nullptr);
}

TEST(PxkmemDeathTest, ForeignPointerIsCaught) {
    void *foreign = std::malloc(64);
    EXPECT_DEATH(pxkmem_free(foreign), "pxkmem:100: pxkmem_free: Assertion `apiRet == NO_ERROR' failed");
    std::free(foreign);
}

TEST(PxkmemDeathTest, DoubleReleaseIsCaught) {
    void *p = pxkmem_alloc(100);
    ASSERT_NE(p, nullptr);
    pxkmem_free(p);
    EXPECT_DEATH(pxkmem_free(p), "apiRet == NO_ERROR");
}

TEST(PxkmemDeathTest, InteriorPointerIsCaught) {
    auto *p = static_cast<unsigned char *>(pxkmem_alloc(8192));
    EXPECT_DEATH(pxkmem_free(p + 4096), "apiRet == NO_ERROR");
    pxkmem_free(p);
}

} // namespace
