// pxkmem: blocks are usable over their whole size, null and zero behave,
// a foreign or twice released pointer stops the process with the
// allocator's assertion report, and the cache of released large blocks
// reuses them within its bounds (two blocks, 512 MiB) and lets them go.
#include "pxkmem.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// The C runtime's report of a failed assert(); <assert.h> declares it only
// without NDEBUG, and the release build defines NDEBUG.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file, unsigned int line,
                                           const char *function) noexcept;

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

TEST(Pxkmem, RefusesNegativeSizesAndTakesNothing) {
    const std::size_t before = pxkfuncs::pxkmem_live_blocks();
    for (std::int64_t size : {std::int64_t{-1}, std::int64_t{-4096}, INT64_MIN}) {
        EXPECT_EQ(pxkmem_alloc(size), nullptr) << size;
    }
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), before);
}

TEST(Pxkmem, NullIsIgnoredAndLiveBlocksStayUsable) {
    auto *p = static_cast<unsigned char *>(pxkmem_alloc(4096));
    ASSERT_NE(p, nullptr);
    const std::size_t live = pxkfuncs::pxkmem_live_blocks();
    pxkmem_free(nullptr);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), live);
    p[0] = 1;
    p[4095] = 2;
    EXPECT_EQ(p[0] + p[4095], 3);
    pxkmem_free(p);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), live - 1);
}

// What a child process writes to stderr before it dies of `action`.
template <typename Action> std::string stderr_of_dying_child(Action action) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        action();
        _exit(0); // not reached when the action stops the process
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    return text;
}

// The report must read as the C runtime's own failed assert() would for
// that expression, function, file and line; glibc's __assert_fail is the
// oracle, minus the program name it puts in front.
TEST(PxkmemDeathTest, ForeignPointerGivesTheRuntimesAssertionReport) {
    void *foreign = std::malloc(64);
    const std::string ours = stderr_of_dying_child([foreign] { pxkmem_free(foreign); });
    const std::string runtime = stderr_of_dying_child(
        [] { __assert_fail("apiRet == NO_ERROR", "pxkmem", 100, "pxkmem_free"); });
    std::free(foreign);
    const std::string program = std::string(program_invocation_short_name) + ": ";
    ASSERT_EQ(runtime.rfind(program, 0), 0u) << runtime;
    EXPECT_EQ(ours, runtime.substr(program.size()));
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

// ---- the cache of released large blocks

constexpr std::int64_t kMiB = 1 << 20;

class PxkmemCache : public ::testing::Test {
  protected:
    void SetUp() override { pxkfuncs::pxkmem_release_cache(); }
    void TearDown() override {
        pxkfuncs::pxkmem_release_cache();
        EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), 0u);
    }
};

TEST_F(PxkmemCache, ALargeBlockIsReusedForTheSameSize) {
    auto *p = static_cast<unsigned char *>(pxkmem_alloc(4 * kMiB));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 4 * kMiB);
    const std::size_t live = pxkfuncs::pxkmem_live_blocks();
    pxkmem_free(p);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), live - 1);
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), static_cast<std::size_t>(4 * kMiB));
    // One byte more (a fetch buffer) still takes the same block, which is
    // live again and usable over the size asked for.
    auto *q = static_cast<unsigned char *>(pxkmem_alloc(4 * kMiB - 1));
    EXPECT_EQ(q, p);
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), live);
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), 0u);
    std::memset(q, 0x11, 4 * kMiB - 1);
    pxkmem_free(q);
}

TEST_F(PxkmemCache, SmallBlocksAndOtherSizesAreNotServedFromIt) {
    // The kernel may well hand out a just unmapped address again, so what
    // the cache holds tells whether a block was kept and taken.
    struct Case {
        std::int64_t freed, asked;
        bool kept, reused;
    } cases[] = {
        {512 * 1024, 512 * 1024, false, false}, // small blocks are never kept
        {8 * kMiB, 2 * kMiB, true, false},      // far larger than asked: a resident tail for nothing
        {5 * kMiB, 4 * kMiB, true, true},       // a quarter longer is still taken
        {4 * kMiB, 5 * kMiB, true, false},      // too short
        {4 * kMiB, 4 * kMiB + 1, true, false},  // a page more: too short
        {4 * kMiB - 7, 4 * kMiB, true, true},   // the same pages
    };
    for (const Case &c : cases) {
        pxkfuncs::pxkmem_release_cache();
        void *p = pxkmem_alloc(c.freed);
        ASSERT_NE(p, nullptr);
        pxkmem_free(p);
        EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes() > 0, c.kept) << c.freed;
        void *q = pxkmem_alloc(c.asked);
        ASSERT_NE(q, nullptr);
        std::memset(q, 1, static_cast<std::size_t>(c.asked));
        const bool taken = c.kept && pxkfuncs::pxkmem_cached_bytes() == 0;
        EXPECT_EQ(taken, c.reused) << c.freed << " freed, " << c.asked << " asked";
        if (taken) {
            EXPECT_EQ(q, p);
        }
        pxkmem_free(q);
    }
}

TEST_F(PxkmemCache, KeepsAtMostTwoBlocks) {
    void *blocks[3];
    for (void *&b : blocks) {
        b = pxkmem_alloc(2 * kMiB);
        ASSERT_NE(b, nullptr);
    }
    for (void *b : blocks) {
        pxkmem_free(b);
    }
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), static_cast<std::size_t>(4 * kMiB));
    // The oldest went back to the kernel; the two newest are served.
    void *a = pxkmem_alloc(2 * kMiB);
    void *b = pxkmem_alloc(2 * kMiB);
    EXPECT_TRUE((a == blocks[1] && b == blocks[2]) || (a == blocks[2] && b == blocks[1]));
    pxkmem_free(a);
    pxkmem_free(b);
}

TEST_F(PxkmemCache, KeepsAtMostItsByteCap) {
    // Mappings are not touched here, so these sizes cost no memory.
    void *huge = pxkmem_alloc(600 * kMiB);
    ASSERT_NE(huge, nullptr);
    pxkmem_free(huge);
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), 0u) << "a block over the cap is kept";
    void *first = pxkmem_alloc(300 * kMiB);
    void *second = pxkmem_alloc(300 * kMiB);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    pxkmem_free(first);
    pxkmem_free(second);
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), static_cast<std::size_t>(300 * kMiB));
    void *again = pxkmem_alloc(300 * kMiB);
    EXPECT_EQ(again, second);
    pxkmem_free(again);
}

TEST_F(PxkmemCache, ReleaseGivesEverythingBack) {
    void *a = pxkmem_alloc(2 * kMiB);
    void *b = pxkmem_alloc(3 * kMiB);
    pxkmem_free(a);
    pxkmem_free(b);
    ASSERT_EQ(pxkfuncs::pxkmem_cached_bytes(), static_cast<std::size_t>(5 * kMiB));
    pxkfuncs::pxkmem_release_cache();
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), 0u);
}

TEST(PxkmemDeathTest, ReleasingACachedBlockAgainIsCaught) {
    void *p = pxkmem_alloc(2 * kMiB);
    ASSERT_NE(p, nullptr);
    pxkmem_free(p);
    EXPECT_DEATH(pxkmem_free(p), "apiRet == NO_ERROR");
    pxkfuncs::pxkmem_release_cache();
}

} // namespace
