// shrink= on reading: JPEG through libjpeg's scaled IDCT and WebP through
// libwebp's scaled decode give exactly the pixels of the libraries' own
// tools at the same scale (djpeg -scale, dwebp -resize); other types ignore
// the option; a value other than 1, 2, 4 or 8 is refused.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace pxk_test;

std::string samples_dir() {
    // Only an unset variable falls back to the compiled-in default; a value that is set is used as
    // it stands, without a check that the directory exists.
    const char *env = std::getenv("SAMPLES_DIR");
    return env != nullptr ? env : PXK_SAMPLES_DEFAULT;
}

// A made-up photograph-like source when no camera sample is at hand.
std::string make_source(const TempDir &dir) {
    const std::string ppm = dir.path("src.ppm");
    // Neither 301 nor 203 divides by 2, 4 or 8, so each scale has a partial last column and row to
    // round. The noise is random, so references must be made from the same file that is decoded,
    // not from a second call.
    run(kMagick + " -size 301x203 gradient:navy-orange -attenuate 0.6 +noise Gaussian -depth 8 " + ppm);
    return ppm;
}

TEST(pxk_shrink, JpegMatchesDjpegAtEveryScale) {
    TempDir dir;
    std::vector<std::string> files;
    const std::string camera = samples_dir() + "/jpeg/mei_Nikon_D3100.jpg";
    // Without the camera sample the test still runs, on the generated files alone.
    if (std::filesystem::exists(camera))
        files.push_back(camera);
    const std::string src = make_source(dir);
    files.push_back(dir.path("made.jpg"));
    run(kMagick + " " + src + " -quality 85 " + files.back());
    files.push_back(dir.path("grey.jpg")); // one component, odd sizes
    run(kMagick + " " + src + " -colorspace Gray -quality 85 " + files.back());
    files.push_back(dir.path("progressive.jpg"));
    run(kMagick + " " + src + " -interlace JPEG -sampling-factor 2x1 " + files.back());
    // A progressive file keeps the whole picture's coefficients whatever
    // the scale (96 MB for 5000x3200 without subsampling): reading it
    // small must not be refused as too large.
    files.push_back(dir.path("big-progressive.jpg"));
    // With 1x1 sampling all three components keep full size: 5000 x 3200 x 3 coefficients of 2
    // bytes each make the 96 MB.
    run(kMagick + " -size 5000x3200 gradient:navy-orange -sampling-factor 1x1 -quality 85 " +
        dir.path("big.jpg"));
    // jpegtran reorders the coefficients without recompressing. Only its progressive result is in
    // the list; big.jpg is just its input.
    run("jpegtran -progressive -outfile " + files.back() + " " + dir.path("big.jpg"));
    for (const std::string &file : files) {
        const Picture full = decode(file);
        ASSERT_EQ(full.rc, 0) << file;
        for (const int n : {2, 4, 8}) {
            SCOPED_TRACE(file + " shrink=" + std::to_string(n));
            const Picture small = decode(file, "shrink=" + std::to_string(n));
            ASSERT_EQ(small.rc, 0);
            // Sizes round up, as libjpeg's do: 301 wide at shrink=8 gives 308 / 8 = 38, and 203
            // high gives 210 / 8 = 26.
            EXPECT_EQ(small.width(), (full.width() + n - 1) / n);
            EXPECT_EQ(small.height(), (full.height() + n - 1) / n);
            EXPECT_EQ(small.bpp(), full.bpp());
            const std::string ref = dir.path("ref.pnm");
            // -pnm writes PGM for a grey file and PPM for a colour one, so one command serves the
            // whole list. Each pass overwrites the reference.
            run("djpeg -scale 1/" + std::to_string(n) + " -pnm " + file + " > " + ref);
            EXPECT_EQ(max_difference(canonical(small), canonical(decode(ref, "", type_index("PNM")))), 0);
        }
    }
}

TEST(pxk_shrink, WebpMatchesDwebpResize) {
    TempDir dir;
    const std::string src = make_source(dir);
    for (const char *flags : {"-q 80", "-lossless", "-lossless -alpha_q 100"}) {
        const std::string webp = dir.path("p.webp");
        std::string input = src;
        // The flags also choose the input: only the set that names alpha gets a source with
        // transparency.
        if (std::string(flags).find("alpha") != std::string::npos) {
            input = dir.path("alpha.png");
            // Alpha ramps from 0 at the left edge to 300/301 at the right, so scaling has to blend
            // differing alpha values.
            run(kMagick + " " + src + " -alpha set -channel A -fx 'i/w' +channel " + input);
        }
        run(std::string("cwebp -quiet ") + flags + " " + input + " -o " + webp);
        const Picture full = decode(webp);
        ASSERT_EQ(full.rc, 0);
        for (const int n : {2, 4, 8}) {
            SCOPED_TRACE(std::string(flags) + " shrink=" + std::to_string(n));
            const Picture small = decode(webp, "shrink=" + std::to_string(n));
            ASSERT_EQ(small.rc, 0);
            // dwebp is given this rounded-up size explicitly, 151x102 for n = 2, so the size
            // checks come before the pixels are compared.
            const int w = (full.width() + n - 1) / n, h = (full.height() + n - 1) / n;
            ASSERT_EQ(small.width(), w);
            ASSERT_EQ(small.height(), h);
            const std::string ref = dir.path("ref.pam");
            run("dwebp -quiet " + webp + " -resize " + std::to_string(w) + " " + std::to_string(h) + " -pam -o " +
                ref);
            EXPECT_EQ(max_difference(canonical(small), magick_rgba(ref)), 0);
        }
    }
}

TEST(pxk_shrink, OtherTypesIgnoreItAndBadValuesAreRefused) {
    TempDir dir;
    const Picture src = synthetic(37, 23, 24);
    // These are stored without loss, so the comparison can demand zero difference. If shrink=4
    // were applied, 37x23 would come back as 10x6.
    for (const char *name : {"p.png", "p.bmp", "p.tif", "p.ppm"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.path(name);
        ASSERT_EQ(encode(out, src), 0);
        const Picture back = decode(out, "shrink=4");
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(max_difference(canonical(back), canonical(src)), 0);
    }
    const std::string jpg = dir.path("p.jpg");
    ASSERT_EQ(encode(jpg, src), 0);
    // Below the range, between two valid values, the next power of two above 8, no value, and not
    // a number.
    for (const char *bad : {"shrink=0", "shrink=3", "shrink=16", "shrink=", "shrink=four"})
        EXPECT_EQ(decode(jpg, bad).rc, PXK_ERR_OPTION) << bad;
    // JPEG is lossy, so only the width is compared here, not the pixels.
    EXPECT_EQ(decode(jpg, "shrink=1").width(), 37);
}

} // namespace
