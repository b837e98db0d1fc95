// A host that runs REXX programs in several threads at once, each with its
// own RexxStart loop over reading, scaling and writing images through the
// real interpreter and the real codec (Regina on Debian is its
// multi-threaded build). Also run under ThreadSanitizer (label "threads").
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Together with kStarts this makes 24 RexxStart calls and, at three rounds per program, 72
// read-scale-write rounds in one run.
constexpr int kThreads = 6;
constexpr int kStarts = 4; // RexxStart calls per thread
const char *kRounds = "3"; // read-scale-write rounds per program

// The result is 'ok' or the name of the step that failed with its code. The header is read again
// at the top of every round, so scaling does not compound: a 45x31 source becomes 91x34, 92x34 and
// 93x34 in rounds 1 to 3.
const char *kProgram = R"(parse arg src, out, rounds
call RxFuncAdd 'PXK_LoadFuncs', 'PXKFUNCS', 'PXK_LoadFuncs'
call PXK_LoadFuncs
do i = 1 to rounds
  r = PXK_FileHeader(src, '', 'h'); if r \= '0' then return 'header:' r
  r = PXK_FilePalette(src, '', 'p'); if r \= '0' then return 'palette:' r
  r = PXK_FileData(src, '', 'd'); if r \= '0' then return 'data:' r
  if h.bpp <= 8 then do
    r = PXK_PaletteDataTo24bpp('h', 'p', 'd'); if r \= '0' then return 'to 24 bpp:' h.bpp r
  end
  s.width = h.width * 2 + i; s.height = h.height + 3
  r = PXK_Scale('bilinear', 'h', 'p', 'd', 's'); if r \= '0' then return 'scale:' r
  if h.width \= s.width then return 'scaled width' h.width
  f = out || i || '.png'
  r = PXK_FileWrite(f, '', 'h', 'p', 'd'); if r \= '0' then return 'write:' r
  r = PXK_FileHeader(f, '', 'b'); if r \= '0' then return 'read back:' r
  if b.width \= s.width | b.height \= s.height then return 'read back' b.width'x'b.height
  if PXK_FilePages(src) \= 1 then return 'pages'
end
return 'ok'
)";

// Owns one fresh directory for its lifetime. A failed mkdtemp leaves the path empty, which made()
// reports; copying is deleted because a second owner would delete the folder from under the first.
class TempFolder {
  public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pxkfuncs-threads-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    bool made() const { return !path_.empty(); }

  private:
    std::filesystem::path path_;
};

TEST(pxkfuncs_rexx_threads, ThreadsRunTheirOwnRexxStartLoops) {
    TempFolder dir;
    ASSERT_TRUE(dir.made());
    std::vector<std::string> sources;
    for (const char *name : {"a.png", "a.bmp", "a.tif", "a.jpg", "a.gif", "a.ppm"}) {
        const std::string path = dir / name;
        const std::string command =
            "/usr/bin/convert-im6.q16 -size 45x31 gradient:navy-orange '" + path + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        sources.push_back(path);
    }
    // Sized before any thread starts, so the outer vector never moves and a thread appends only to
    // its own element, without a lock.
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the references stay valid
        // because the threads are joined in this scope.
        threads.emplace_back([&, t] {
            for (int s = 0; s < kStarts; ++s) {
                const std::string &src = sources[static_cast<std::size_t>(t + s) % sources.size()];
                // Thread and start number keep output names apart: thread 2, start 1, round 3
                // writes t2s1_3.png.
                const std::string out = dir / ("t" + std::to_string(t) + "s" + std::to_string(s) + "_");
                const rexx_test::Outcome o = rexx_test::run(kProgram, {src, out, kRounds}, "threads.rexx");
                results[static_cast<std::size_t>(t)].push_back(std::to_string(o.start_rc) + " " + o.result);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(kStarts));
        for (const std::string &r : results[static_cast<std::size_t>(t)])
            EXPECT_EQ(r, "0 ok") << "thread " << t;
    }
}

} // namespace
