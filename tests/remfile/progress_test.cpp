// The progress line's text, and that a transfer scope counts only the
// bytes of its own last try and leaves its figures behind.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(remfile_Progress, LineShowsWhatIsKnown) {
    struct Case {
        std::int64_t done, total;
        double seconds;
        std::int64_t moved;
        const char *line;
    };
    const Case cases[] = {
        {1048576, 4194304, 2.0, 1048576, "big.bin  1.0 MiB / 4.0 MiB   25%  512.0 KiB/s  0:06 left"},
        {3145728, 4194304, 1.0, 1048576, "big.bin  3.0 MiB / 4.0 MiB   75%  1.0 MiB/s  0:01 left"},
        {4194304, 4194304, 4.0, 4194304, "big.bin  4.0 MiB / 4.0 MiB  100%  1.0 MiB/s  0:00 left"},
        {500, -1, 2.0, 500, "big.bin  500 B  250 B/s"},
        {0, 0, 1.0, 0, "big.bin  0 B / 0 B  100%  0 B/s  0:00 left"},
        {0, 10, 1.0, 0, "big.bin  0 B / 10 B    0%  0 B/s  --:-- left"},
        {1, 3600LL * 2 + 1, 1.0, 1, "big.bin  1 B / 7.0 KiB    0%  1 B/s  2:00:00 left"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(remfile::progress_line("big.bin", c.done, c.total, c.seconds, c.moved), c.line);
    }
}

TEST(remfile_Progress, ScopeCountsItsLastTryAndLeavesItsFigures) {
    {
        remfile::TransferScope scope("f", 100, 0);
        EXPECT_EQ(remfile::current_transfer(), &scope);
        remfile::count_bytes(40);
        scope.restart(); // a retry sends the file anew
        remfile::count_bytes(30);
        remfile::count_bytes(12);
    }
    EXPECT_EQ(remfile::current_transfer(), nullptr);
    EXPECT_EQ(remfile::last_transfer().bytes, 42);
    EXPECT_GE(remfile::last_transfer().seconds, 0);
    // No scope open: bytes go nowhere.
    remfile::count_bytes(1000);
    EXPECT_EQ(remfile::last_transfer().bytes, 42);
}

} // namespace
