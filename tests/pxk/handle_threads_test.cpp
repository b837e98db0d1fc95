// Several threads using the library at once, as a host that runs scripts
// in threads does: each brackets its own work with Pxk_init/Pxk_deinit,
// reads files of every type, writes and reads back its own, and one more
// keeps opening and closing handles. Run under ThreadSanitizer too (the
// tests labelled "threads").
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace pxk_test;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 12;

TEST(pxk_handle_threads, ThreadsReadAndWriteAtOnce) {
    TempDir dir;
    Pxk_init();
    const char *names[] = {"a.png", "a.bmp", "a.tif", "a.gif", "a.jpg", "a.ppm", "a.webp"};
    std::vector<std::string> files;
    std::vector<Picture> wants;
    for (const char *name : names) {
        const std::string path = dir.path(name);
        const int bpp = std::string(name) == "a.gif" ? 8 : 24;
        EXPECT_EQ(encode(path, synthetic(61, 37, bpp)), 0) << name;
        files.push_back(path);
        wants.push_back(decode(path));
    }
    Pxk_deinit();

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    auto worker = [&](int id) {
        for (int round = 0; round < kRounds; ++round) {
            Pxk_init();
            const std::size_t k = static_cast<std::size_t>(id + round) % files.size();
            const Picture got = decode(files[k]);
            if (got.rc != 0 || got.data != wants[k].data) {
                ++failures;
                ADD_FAILURE() << "read " << files[k] << ": " << Pxk_err(got.rc);
            }
            const std::string own = dir.path("t" + std::to_string(id) + "_" + names[k]);
            if (const int rc = encode(own, got); rc != 0) {
                ++failures;
                ADD_FAILURE() << "write " << own << ": " << Pxk_err(rc);
            }
            const Picture back = decode(own);
            if (back.rc != 0 || back.width() != got.width()) {
                ++failures;
                ADD_FAILURE() << "read back " << own << ": " << Pxk_err(back.rc);
            }
            // Everyone writes the same name too: each write replaces it whole.
            const std::string shared = dir.path(std::string("shared_") + names[k]);
            const int wrc = encode(shared, got);
            const int rrc = decode(shared).rc;
            if (wrc != 0 || rrc != 0) {
                ++failures;
                ADD_FAILURE() << "shared " << shared << ": " << Pxk_err(wrc) << " / " << Pxk_err(rrc);
            }
            Pxk_deinit();
        }
    };
    // Handles opened and closed all the time, also ones never read.
    auto churn = [&] {
        Pxk_init();
        while (!done) {
            const int h = Pxk_io_open(files[0].c_str(), PXK_MODE_READ);
            Pxk_io_close(h);
        }
        Pxk_deinit();
    };
    std::thread churner(churn);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, i);
    for (std::thread &t : threads)
        t.join();
    done = true;
    churner.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
