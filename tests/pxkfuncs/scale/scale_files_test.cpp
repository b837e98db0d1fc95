// The whole road a user's script takes: ImageMagick writes a PNG, the REXX
// functions read it, scale it and write a PNG, and ImageMagick decodes
// both files. The scaled pixels must be those of the plain reference
// resampler applied to ImageMagick's reading of the input, to the last bit;
// our codec only carries the pixels in and out.
#include "binding_harness.h"
#include "reference_resampler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char *const kConvert = "/usr/bin/convert-im6.q16";

std::string run_output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    return pclose(p) == 0 ? out : std::string();
}

// ImageMagick's reading of a PNG as RGB samples (8 or 16 bits).
reference::Image decode(const std::string &file, int width, int height, int depth) {
    const std::string raw = run_output(std::string(kConvert) + " '" + file + "' -depth " +
                                       std::to_string(depth) + " -endian LSB rgb:-");
    reference::Image image{width, height, 3, depth == 16 ? 65535 : 255, {}};
    const std::size_t bytes = depth / 8;
    if (raw.size() != static_cast<std::size_t>(width) * height * 3 * bytes) {
        ADD_FAILURE() << "ImageMagick gave " << raw.size() << " bytes for " << file;
        return image;
    }
    for (std::size_t i = 0; i < raw.size(); i += bytes) {
        const auto lo = static_cast<unsigned char>(raw[i]);
        image.samples.push_back(bytes == 1 ? lo : lo | static_cast<unsigned char>(raw[i + 1]) << 8);
    }
    return image;
}

class ScaleFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(kConvert)) {
            GTEST_SKIP() << kConvert << " is not installed";
        }
        char pattern[] = "/tmp/pxkfuncs_scale_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    std::string dir_;
};

TEST_F(ScaleFiles, PngThroughTheRexxFunctionsMatchesTheReference) {
    struct Case {
        int depth; // bits per channel of the PNG
        const char *algorithm;
        int code; // its filter code
        int tw, th;
    };
    const Case cases[] = {
        {8, "lanczos", 6, 23, 17},          {8, "mitchell", 5, 97, 71},
        {8, "bilinear", 2, 40, 90},         {8, "bell", 3, 61, 43},
        {16, "lanczos", 6, 150, 20},        {16, "bspline", 4, 30, 30},
        {8, "nearestneighbor", 1, 19, 101},
    };
    const int sw = 61, sh = 43;
    for (int depth : {8, 16}) {
        const std::string in = dir_ + "/in" + std::to_string(depth) + ".png";
        ASSERT_EQ(std::system((std::string(kConvert) + " -size 61x43 -seed 7 plasma:fractal -depth " +
                               std::to_string(depth) + " '" + in + "'")
                                  .c_str()),
                  0);
    }
    for (const Case &c : cases) {
        const std::string in = dir_ + "/in" + std::to_string(c.depth) + ".png";
        const std::string out = dir_ + "/out.png";
        const std::string program =
            "call check PXK_FileHeader('" + in + "', '', 'h')\n" + "call check PXK_FilePalette('" + in +
            "', '', 'p')\n" + "call check PXK_FileData('" + in + "', '', 'd')\n" +
            "s.width = " + std::to_string(c.tw) + "; s.height = " + std::to_string(c.th) + "\n" +
            "call check PXK_Scale('" + c.algorithm + "', 'h', 'p', 'd', 's')\n" +
            "call check PXK_FileWrite('" + out + "', '', 'h', 'p', 'd')\n" +
            "return h.width h.height h.bpp p.0\n"
            "check: if arg(1) \\= '0' then exit arg(1); return\n";
        const int bpp = c.depth == 16 ? 48 : 24;
        ASSERT_EQ(pxk_test::result_of(program),
                  std::to_string(c.tw) + " " + std::to_string(c.th) + " " + std::to_string(bpp) + " 0")
            << c.algorithm;
        const reference::Image source = decode(in, sw, sh, c.depth);
        const reference::Image scaled = decode(out, c.tw, c.th, c.depth);
        // The codec keeps rows bottom up; the reference (like the files)
        // runs top down. The vertical filter is not symmetric at the
        // edges, so flip before and after.
        reference::Image flipped = source;
        for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw * 3; ++x) {
                flipped.samples[static_cast<std::size_t>(y) * sw * 3 + x] =
                    source.samples[static_cast<std::size_t>(sh - 1 - y) * sw * 3 + x];
            }
        }
        const reference::Image up = reference::resample(flipped, c.tw, c.th, c.code).target;
        int mismatches = 0;
        for (int y = 0; y < c.th && mismatches < 5; ++y) {
            for (int x = 0; x < c.tw * 3; ++x) {
                const int want = up.samples[static_cast<std::size_t>(c.th - 1 - y) * c.tw * 3 + x];
                if (scaled.samples[static_cast<std::size_t>(y) * c.tw * 3 + x] != want && ++mismatches <= 5) {
                    ADD_FAILURE() << c.algorithm << " " << c.depth << "-bit at row " << y << " sample " << x
                                  << ": " << scaled.samples[static_cast<std::size_t>(y) * c.tw * 3 + x]
                                  << " != " << want;
                }
            }
        }
    }
}

} // namespace
