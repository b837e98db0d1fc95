// The colour transforms themselves, against lcms2 run directly: every RGB
// profile Debian ships in icc-profiles-free and colord-data, on a grid of
// 64 levels a channel, must convert to sRGB within a level of lcms2's own
// perceptual transform with black-point compensation. This covers the
// matrix-shaper path that pxk computes without lcms2 for speed.
#include "colour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> read_all(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blue, green, red on a grid of 64 levels a channel, and the last level.
std::vector<std::uint8_t> grid() {
    std::vector<std::uint8_t> px;
    for (int b = 0; b <= 256; b += 4)
        for (int g = 0; g <= 256; g += 4)
            for (int r = 0; r <= 256; r += 4) {
                px.push_back(static_cast<std::uint8_t>(b > 255 ? 255 : b));
                px.push_back(static_cast<std::uint8_t>(g > 255 ? 255 : g));
                px.push_back(static_cast<std::uint8_t>(r > 255 ? 255 : r));
            }
    return px;
}

TEST(pxk_colour_transform, EveryRgbProfileOfDebianWithinALevelOfLcms2) {
    std::vector<std::filesystem::path> profiles;
    for (const char *dir : {"/usr/share/color/icc", "/usr/share/color/icc/colord"}) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == ".icc" || entry.path().extension() == ".ICM")
                profiles.push_back(entry.path());
    }
    if (profiles.size() < 10)
        GTEST_SKIP() << "icc-profiles-free and colord-data are not installed (scripts/deps.sh installs them)";
    const std::vector<std::uint8_t> src = grid();
    const int n = static_cast<int>(src.size() / 3);
    int rgb = 0;
    for (const auto &path : profiles) {
        pxk::ColourInfo colour;
        colour.icc = read_all(path);
        cmsHPROFILE in = cmsOpenProfileFromMem(colour.icc.data(), static_cast<cmsUInt32Number>(colour.icc.size()));
        ASSERT_NE(in, nullptr) << path;
        const bool is_rgb = cmsGetColorSpace(in) == cmsSigRgbData && cmsGetDeviceClass(in) != cmsSigLinkClass &&
                            cmsGetDeviceClass(in) != cmsSigAbstractClass;
        if (!is_rgb) {
            cmsCloseProfile(in);
            continue;
        }
        ++rgb;
        SCOPED_TRACE(path.string());
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_NE(t, nullptr);
        std::vector<std::uint8_t> want(src.size());
        cmsDoTransform(t, src.data(), want.data(), static_cast<cmsUInt32Number>(n));
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(in);

        const auto ours = pxk::ColourTransform::make(colour, pxk::Samples::bgr, 24);
        ASSERT_NE(ours, nullptr);
        ASSERT_EQ(ours->out_bpp(), 24);
        std::vector<std::uint8_t> got(src.size());
        ours->rows(src.data(), src.size(), got.data(), got.size(), n, 1);
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, 1);
        // And in place, as the reader applies it.
        std::vector<std::uint8_t> same = src;
        ours->rows(same.data(), same.size(), same.data(), same.size(), n, 1);
        EXPECT_EQ(same, got);
    }
    EXPECT_GE(rgb, 10);
    std::printf("%d RGB profiles within a level of lcms2\n", rgb);
}

} // namespace
