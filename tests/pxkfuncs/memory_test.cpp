// A 24-megapixel image read into REXX variables and written back, through
// the real interpreter and codec: the process's peak memory stays within
// about three copies of the pixel data (the interpreter's variable, our
// buffer, and room for the codec's rows) besides the one released block
// pxkmem keeps for reuse, and every pixel buffer is released
// (LeakSanitizer, in the sanitizer build, covers the heap).
#include "binding_harness.h"
#include "pxkmem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// VmRSS or VmHWM of this process in bytes.
long status_bytes(const std::string &field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1)) * 1024;
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(Memory, TwentyFourMegapixelsThroughVariables) {
    fs::path dir = fs::path(::testing::TempDir()) / ("pxkfuncs_memory_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string source = (dir / "big.bmp").string();
    std::string target = (dir / "copy.bmp").string();
    std::string make =
        "/usr/bin/convert-im6.q16 -limit thread 1 -size 6000x4000 gradient:red-blue BMP3:" + source;
    ASSERT_EQ(std::system(make.c_str()), 0);
    constexpr long kPixelBytes = 6000L * 4000 * 3;

    // Peak from here on: the kernel resets the high-water mark to the
    // current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_bytes("VmRSS");
    auto out = pxk_test::run("src = '" + source + "'; dst = '" + target +
                             "'\n"
                             "a = PXK_FileHeader(src, '', 'h')\n"
                             "b = PXK_FilePalette(src, '', 'p')\n"
                             "c = PXK_FileData(src, '', 'd')\n"
                             "e = PXK_FileWrite(dst, '', 'h', 'p', 'd')\n"
                             "return a b c e h.width h.height h.bpp length(d)\n");
    long peak = status_bytes("VmHWM");
    EXPECT_EQ(out.result, "0 0 0 0 6000 4000 24 72000000");
    EXPECT_EQ(fs::file_size(target), fs::file_size(source));
    EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), 0u);
    // The block kept for reuse stays resident between calls (the next
    // picture's buffer): one picture's worth, never more here.
    const auto cached = static_cast<long>(pxkfuncs::pxkmem_cached_bytes());
    EXPECT_LE(cached, kPixelBytes + 4096);

    double copies = static_cast<double>(peak - before - cached) / kPixelBytes;
    std::printf("peak above start: %.1f MB, %.1f MB of it kept for reuse, %.2f other copies of the pixel data\n",
                (peak - before) / 1e6, cached / 1e6, copies);
    if (!kSanitized) {
        // The sanitizer's shadow memory and quarantine would count too.
        EXPECT_LE(copies, 3.0);
    }
    fs::remove_all(dir);
}

} // namespace
