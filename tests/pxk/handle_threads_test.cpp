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
#include <unistd.h>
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

namespace {

// colour=srgb and bpp=24 on several threads at once: each handle builds
// its own transform (its own lcms2 context), and every thread reads what
// one thread alone reads.
TEST(pxk_handle_threads, ColourConversionOnThreadsAtOnce) {
    const char *profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (access(profile, R_OK) != 0)
        GTEST_SKIP() << profile << " missing (scripts/deps.sh installs icc-profiles-free)";
    TempDir dir;
    const std::string jpg = dir.path("adobe.jpg"), png = dir.path("adobe.png");
    run(kMagick + " -size 160x120 gradient:red-blue -profile " + profile + " " + jpg);
    run(kMagick + " -size 160x120 gradient:green-yellow -alpha set -channel A -fx 'i/w' +channel -profile " +
        profile + " PNG32:" + png);
    struct Read {
        std::string file;
        const char *options;
    } const reads[] = {{jpg, "colour=srgb"}, {png, "colour=srgb bpp=24 background=336699"}, {png, "colour=srgb"}};
    std::vector<Picture> alone;
    for (const Read &r : reads)
        alone.push_back(decode(r.file, r.options));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                const std::size_t which = static_cast<std::size_t>(i + k) % std::size(reads);
                const Picture p = decode(reads[which].file, reads[which].options);
                if (p.rc != 0 || p.data != alone[which].data)
                    ++mismatches;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (const Picture &p : alone)
        EXPECT_EQ(p.rc, 0);
}

} // namespace
