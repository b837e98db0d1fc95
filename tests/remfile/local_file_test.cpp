// The local end of a download: opened in one atomic step, so writers that
// race for the same new name all get it, and only the file this call made,
// still empty, is removed when the call fails before any data came.
#include "errors.h"
#include "test_util.h"
#include "transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using remfile::LocalFile;
using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;

TEST(remfile_LocalFile, WritersRacingForANewNameAllOpenIt) {
    // Eight threads at a time open the same new name, many rounds: a
    // two-step open (the existing file, else a new one) fails the writers
    // that lose the race between the two steps with EEXIST.
    TempDir dir;
    const std::string path = dir.file("same.txt");
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    int failures = 0;
    int creators_wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(path);
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::atomic<int> created{0};
        std::vector<std::thread> threads;
        std::vector<std::optional<LocalFile>> files(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                try {
                    files[static_cast<std::size_t>(t)].emplace(LocalFile::for_writing(path, false));
                    if (files[static_cast<std::size_t>(t)]->created()) {
                        created.fetch_add(1);
                    }
                } catch (const remfile::FtpError &) {
                    failed.fetch_add(1);
                }
            });
        }
        for (auto &th : threads) {
            th.join();
        }
        failures += failed.load();
        creators_wrong += created.load() == 1 ? 0 : 1;
        // Every writer began: nobody removes anything.
        for (auto &f : files) {
            if (f) {
                f->begin_write();
            }
        }
    }
    EXPECT_EQ(failures, 0) << "opens that lost the race, in " << kRounds << " rounds";
    EXPECT_EQ(creators_wrong, 0) << "rounds in which not exactly one writer made the file";
}

TEST(remfile_LocalFile, OnlyTheFileThisCallMadeIsRemoved) {
    TempDir dir;
    const std::string path = dir.file("new.txt");
    // Made and never written: removed.
    {
        LocalFile f = LocalFile::for_writing(path, false);
        EXPECT_TRUE(f.created());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // There before: kept, whole.
    write_file(path, "old content");
    {
        LocalFile f = LocalFile::for_writing(path, false);
        EXPECT_FALSE(f.created());
        f.abandon();
    }
    EXPECT_EQ(read_file(path), "old content");
    std::filesystem::remove(path);
    // Made by this call, then the name taken over by another writer's new
    // file: that one stays.
    {
        LocalFile f = LocalFile::for_writing(path, false);
        ASSERT_TRUE(f.created());
        std::filesystem::remove(path);
        write_file(path, "another writer's");
    }
    EXPECT_EQ(read_file(path), "another writer's");
    std::filesystem::remove(path);
    // Made by this call and written to by another writer that opened the
    // same file meanwhile: kept too.
    {
        LocalFile mine = LocalFile::for_writing(path, false);
        ASSERT_TRUE(mine.created());
        LocalFile theirs = LocalFile::for_writing(path, false);
        EXPECT_FALSE(theirs.created());
        theirs.begin_write();
        ASSERT_EQ(::write(theirs.fd(), "data", 4), 4);
        mine.abandon();
    }
    EXPECT_EQ(read_file(path), "data");
}

} // namespace
