// colour=srgb and bpp= against independent programs: files carrying real
// colour profiles (Debian's icc-profiles-free, colord-data and
// ghostscript's, the ones embedded in camera samples) are converted by
// libvips' icc_transform, and depth by ImageMagick's -flatten -depth 8; the
// pixels we hand out must be within a level or two of theirs.
#include "pxk_test_support.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#ifdef PXK_HAVE_HEIF
#include <libheif/heif.h>
#endif

#include <filesystem>
#include <string>

using namespace pxk_test;

namespace {

const std::string kIcc = "/usr/share/color/icc/";
const std::string kSamples = std::string(PXK_SAMPLES_DEFAULT) + "/";

std::string replace_all(std::string s, const std::string &key, const std::string &value) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
    return s;
}

// A Display P3 profile (P3 primaries, D65 white, the sRGB curve), made by
// lcms2 itself: no Debian package ships one.
void write_display_p3(const std::string &path) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsMLU *desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Display P3");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    ASSERT_TRUE(cmsSaveProfileToFile(p, path.c_str()));
    cmsMLUfree(desc);
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
}

class ColourFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *need : {"sRGB.icc", "compatibleWithAdobeRGB1998.icc", "colord/ProPhotoRGB.icc", "Gray.icc",
                                 "ghostscript/default_cmyk.icc", "ghostscript/default_gray.icc"})
            if (!std::filesystem::exists(kIcc + need))
                GTEST_SKIP() << kIcc << need << " missing (scripts/deps.sh installs it)";
        write_display_p3(dir.path("p3.icc"));
        // A smooth, colourful source, saturated enough that wide-gamut
        // profiles move it.
        run(kMagick + " -size 48x32 gradient:red-blue \\( -size 48x32 gradient:yellow-green -rotate 90 -resize "
                      "48x32! \\) -compose blend -define compose:args=50 -composite " +
            dir.path("src.png"));
    }
    std::string expand(const std::string &command) const {
        std::string c = replace_all(command, "{im}", kMagick + " " + dir.path("src.png"));
        c = replace_all(c, "{icc}", kIcc);
        c = replace_all(c, "{p3}", dir.path("p3.icc"));
        c = replace_all(c, "{samples}", kSamples);
        return c;
    }
    TempDir dir;
};

struct Case {
    const char *name;    // file made, its extension picks our reader
    const char *command; // how another program makes it; empty when `from` is a real file
    int bpp;             // what colour=srgb must report
    int tolerance;       // against libvips, in 8-bit levels
    const char *from = nullptr;
};

const Case kCases[] = {
    // A camera's Adobe RGB JPEG, as it came out of the camera's software.
    {"adobe_camera.jpg", "", 24, 2, "{samples}jpeg/exiv2_Reagan_D1X_iptc_xmp_icc.jpg"},
    {"adobe.png", "{im} -profile {icc}compatibleWithAdobeRGB1998.icc PNG24:{out}", 24, 1},
    {"p3.jpg", "{im} -profile {p3} -quality 95 {out}", 24, 1},
    {"p3_alpha.png", "{im} -alpha set -channel A -evaluate set 60% +channel -profile {p3} PNG32:{out}", 32, 1},
    {"prophoto48.png", "{im} -profile {icc}colord/ProPhotoRGB.icc PNG48:{out}", 48, 1},
    {"grey.png", "{im} -colorspace Gray -depth 8 -define png:color-type=0 -profile {icc}Gray-CIE_L.icc {out}", 8, 1},
    {"greyjpeg.jpg", "{im} -colorspace Gray -profile {icc}Gray.icc {out}", 8, 1},
    {"cmyk.jpg", "{im} -profile {icc}sRGB.icc -profile {icc}ghostscript/default_cmyk.icc -quality 95 {out}", 24, 2},
    // The other types' own ways of carrying a profile.
    {"adobe.tif", "{im} -depth 8 -profile {icc}compatibleWithAdobeRGB1998.icc -compress lzw {out}", 24, 1},
    {"prophoto16.tif", "{im} -depth 16 -profile {icc}colord/ProPhotoRGB.icc {out}", 48, 1},
    {"cmyk.tif", "{im} -depth 8 -profile {icc}sRGB.icc -profile {icc}ghostscript/default_cmyk.icc {out}", 24, 1},
    {"p3.webp", "{im} -depth 8 -profile {p3} PNG24:{out}.png && cwebp -quiet -q 95 -metadata icc {out}.png -o {out}", 24,
     1},
    {"prophoto.heic",
     "{im} -depth 8 -profile {icc}colord/ProPhotoRGB.icc PNG24:{out}.png && heif-enc -q 95 {out}.png -o {out} >/dev/null",
     24, 1},
    {"prophoto.avif",
     "{im} -depth 8 -profile {icc}colord/ProPhotoRGB.icc PNG24:{out}.png && heif-enc -A -q 95 {out}.png -o {out} "
     ">/dev/null",
     24, 1},
    {"adobe_lossless.jxl",
     "{im} -depth 8 -profile {icc}compatibleWithAdobeRGB1998.icc PNG24:{out}.png && cjxl -d 0 {out}.png {out} --quiet",
     24, 1},
    {"prophoto_lossy.jxl",
     "{im} -depth 8 -profile {icc}colord/ProPhotoRGB.icc PNG24:{out}.png && cjxl -d 1 {out}.png {out} --quiet", 24, 1},
};

class ColourConversion : public ColourFiles, public ::testing::WithParamInterface<Case> {};

TEST_P(ColourConversion, MatchesVipsIccTransform) {
    const Case &c = GetParam();
    const std::string out = dir.path(c.name);
    if (!has_type_for(out))
        GTEST_SKIP() << "skipped: this build reads no " << c.name;
    if (c.from != nullptr)
        std::filesystem::copy_file(expand(c.from), out);
    else
        run(replace_all(expand(c.command), "{out}", out));
    const std::string ref = dir.path("ref.png");
    run("vips icc_transform " + out + " " + ref + " " + kIcc +
        "sRGB.icc --embedded --intent perceptual --black-point-compensation" + (c.bpp >= 48 ? " --depth 16" : ""));
    const Picture plain = decode(out);
    const Picture srgb = decode(out, "colour=srgb");
    ASSERT_EQ(srgb.rc, 0) << c.name;
    EXPECT_EQ(srgb.bpp(), c.bpp);
    const int diff = max_difference(canonical(srgb), magick_rgba(ref));
    EXPECT_LE(diff, c.tolerance) << c.name;
    // The profile moves the colours: a reading that ignored it would be off.
    ASSERT_EQ(plain.rc, 0);
    EXPECT_GT(max_difference(canonical(plain), magick_rgba(ref)), c.tolerance) << c.name;
    std::printf("%s: colour=srgb differs from vips by at most %d levels\n", c.name, diff);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ColourConversion, ::testing::ValuesIn(kCases),
                         [](const auto &param) { return replace_all(param.param.name, ".", "_"); });

// Files without a profile, with an sRGB one, and colour=none read the same
// bytes as before.
TEST_F(ColourFiles, NothingToConvertChangesNothing) {
    run(kMagick + " " + dir.path("src.png") + " -strip PNG24:" + dir.path("bare.png"));
    run(kMagick + " " + dir.path("src.png") + " -strip -profile " + kIcc + "colord/sRGB.icc PNG24:" +
        dir.path("p.png"));
    run(kMagick + " " + dir.path("src.png") + " -profile " + kIcc + "compatibleWithAdobeRGB1998.icc " +
        dir.path("adobe.jpg"));
    for (const char *name : {"bare.png", "adobe.jpg"}) {
        const Picture plain = decode(dir.path(name));
        const Picture none = decode(dir.path(name), "colour=none");
        ASSERT_EQ(plain.rc, 0);
        EXPECT_EQ(plain.data, none.data) << name;
    }
    const Picture bare = decode(dir.path("bare.png"));
    EXPECT_EQ(decode(dir.path("bare.png"), "colour=srgb").data, bare.data);
    // sRGB through sRGB: within rounding.
    EXPECT_LE(max_difference(canonical(decode(dir.path("p.png"), "colour=srgb")), canonical(bare)), 1);
}

// bpp=24 and 32 against ImageMagick's flattening: every depth a PNG can
// have becomes something a JPEG writer takes.
struct DepthCase {
    const char *name;
    const char *command;
    int native_bpp;
};
const DepthCase kDepths[] = {
    {"rgba32.png", "-alpha set -channel A -fx 'i/w' +channel PNG32:", 32},
    {"rgba64.png", "-alpha set -channel A -fx 'j/h' +channel -depth 16 PNG64:", 64},
    {"rgb48.png", "-depth 16 PNG48:", 48},
    {"grey16.png", "-colorspace Gray -depth 16 ", 48},
    {"greyalpha.png", "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -depth 8 -define png:color-type=4 ",
     32},
    {"pal8.png", "-colors 40 PNG8:", 8},
    {"paltrns.png", "-alpha set -channel A -fx 'i>w/2' +channel PNG8:", 32},
    {"bilevel.png", "-type Bilevel ", 1},
    {"rgb24.png", "PNG24:", 24},
};

class Depth : public ColourFiles, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depth, MatchesImageMagickFlatten) {
    const DepthCase &c = GetParam();
    const std::string out = dir.path(c.name);
    run(kMagick + " " + dir.path("src.png") + " " + c.command + out);
    ASSERT_EQ(decode(out).bpp(), c.native_bpp);
    for (const char *bg : {"FFFFFF", "336699"}) {
        const std::string ref = dir.path("flat.png");
        // -set colorspace sRGB: ImageMagick would otherwise take grey
        // samples as linear light when flattening over a colour.
        run(kMagick + " " + out + " -set colorspace sRGB -background '#" + bg + "' -flatten -depth 8 PNG24:" + ref);
        const Picture p24 = decode(out, std::string("bpp=24 background=") + bg);
        ASSERT_EQ(p24.rc, 0);
        ASSERT_EQ(p24.bpp(), 24);
        EXPECT_LE(max_difference(canonical(p24), magick_rgba(ref)), 1) << c.name << " over " << bg;
    }
    // bpp=32 keeps alpha, rounded to 8 bits.
    const Picture p32 = decode(out, "bpp=32");
    ASSERT_EQ(p32.rc, 0);
    ASSERT_EQ(p32.bpp(), 32);
    EXPECT_LE(max_difference(canonical(p32), canonical(decode(out))), 1) << c.name;
    // And a JPEG takes it.
    Picture jpeg_ready = decode(out, "bpp=24");
    EXPECT_EQ(encode(dir.path("out.jpg"), jpeg_ready), 0);
}

INSTANTIATE_TEST_SUITE_P(Png, Depth, ::testing::ValuesIn(kDepths),
                         [](const auto &param) { return replace_all(param.param.name, ".", "_"); });

// The header read with the options answers the layout the data call fills,
// and bad values are refused.
TEST(ReadingOptions, HeaderAndValues) {
    TempDir dir;
    run(kMagick + " -size 8x8 xc:red -alpha set -channel A -evaluate set 50% +channel PNG64:" + dir.path("a.png"));
    struct {
        const char *options;
        int rc;
        int bpp;
    } const table[] = {
        {"", 0, 64},
        {"bpp=24", 0, 24},
        {"bpp=32 colour=srgb", 0, 32},
        {"BPP=24 Background=#000000", 0, 24},
        {"color=srgb", 0, 64},
        {"bpp=0", 0, 64},
        {"bpp=16", PXK_ERR_OPTION, 0},
        {"bpp=24x", PXK_ERR_OPTION, 0},
        {"background=FFF", PXK_ERR_OPTION, 0},
        {"background=GG0000", PXK_ERR_OPTION, 0},
        {"colour=adobe", PXK_ERR_OPTION, 0},
    };
    for (const auto &row : table) {
        const Picture p = decode(dir.path("a.png"), row.options);
        EXPECT_EQ(p.rc, row.rc) << row.options;
        if (row.rc == 0) {
            EXPECT_EQ(p.bpp(), row.bpp) << row.options;
        }
    }
    // Half-transparent red over black: half red.
    const Picture p = decode(dir.path("a.png"), "bpp=24 background=000000");
    ASSERT_EQ(p.rc, 0);
    EXPECT_NEAR(p.data[2], 128, 1);
    EXPECT_EQ(p.data[1], 0);
}

} // namespace

namespace {

// CIELab TIFF (Photoshop's hopper.Lab.tif, and a copy that states a D65
// WhitePoint) against Pillow's ImageCms: Lab to sRGB through lcms2,
// relative colorimetric, so the page's white becomes sRGB's white whatever
// white point it states. (ImageMagick and libvips take Lab as relative to
// D65 without adapting it, and clip blues differently: up to 50 levels
// apart from each other.)
TEST(Lab, MatchesPillowImageCms) {
    TempDir dir;
    const std::string lab = std::string(PXK_FIXTURES_DIR) + "/tiff-cielab.tif";
    const std::string py = "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageCms; "
                           "im = Image.open(sys.argv[1]); "
                           "t = ImageCms.buildTransform(ImageCms.createProfile('LAB'), ImageCms.createProfile('sRGB'), "
                           "'LAB', 'RGB', renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC); "
                           "ImageCms.applyTransform(im, t).save(sys.argv[2])\" ";
    run("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], "
        "tiffinfo={318: (0.3127, 0.3290)})\" " +
        lab + " " + dir.path("d65.tif"));
    for (const std::string &file : {lab, dir.path("d65.tif")}) {
        run(py + file + " " + dir.path("ref.png"));
        for (const char *options : {"", "colour=srgb"}) {
            const Picture p = decode(file, options);
            ASSERT_EQ(p.rc, 0) << file;
            ASSERT_EQ(p.bpp(), 24);
            EXPECT_LE(max_difference(canonical(p), magick_rgba(dir.path("ref.png"))), 1) << file << " " << options;
        }
    }
}

} // namespace

#ifdef PXK_HAVE_HEIF
namespace {

// A HEIF that states its colour as nclx code points (Display P3 primaries,
// the sRGB curve), as phones write them: libheif writes the colr box from
// the image's nclx profile. The reference is heif-convert's decoding (as
// coded) taken through the same P3 profile by libvips.
TEST_F(ColourFiles, HeifNclxDisplayP3MatchesVips) {
    const std::string file = dir.path("nclx.heic");
    const Picture src = decode(dir.path("src.png"), "bpp=24");
    ASSERT_EQ(src.rc, 0);
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 95);
    const int w = src.width(), h = src.height();
    heif_image *img = nullptr;
    ASSERT_EQ(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code, heif_error_Ok);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const std::vector<std::uint16_t> rgba = canonical(src);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                plane[y * stride + 3 * x + c] =
                    static_cast<std::uint8_t>(rgba[4 * (static_cast<std::size_t>(y) * w + x) + c] >> 8);
    heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1; // 12: Display P3
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1; // 13: sRGB
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    ASSERT_EQ(heif_image_set_nclx_color_profile(img, nclx).code, heif_error_Ok);
    // libheif leaves nclx out by default (a workaround for macOS viewers).
    heif_encoding_options *opt = heif_encoding_options_alloc();
    opt->macOS_compatibility_workaround_no_nclx_profile = 0;
    opt->output_nclx_profile = nclx;
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, opt, nullptr).code, heif_error_Ok);
    heif_encoding_options_free(opt);
    ASSERT_EQ(heif_context_write_to_file(ctx, file.c_str()).code, heif_error_Ok);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);

    run("heif-convert " + file + " " + dir.path("coded.png") + " >/dev/null");
    run("vips icc_transform " + dir.path("coded.png") + " " + dir.path("ref.png") + " " + kIcc +
        "sRGB.icc --input-profile " + dir.path("p3.icc") + " --intent perceptual --black-point-compensation");
    const Picture plain = decode(file);
    const Picture srgb = decode(file, "colour=srgb");
    ASSERT_EQ(srgb.rc, 0);
    const int diff = max_difference(canonical(srgb), magick_rgba(dir.path("ref.png")));
    EXPECT_LE(diff, 1);
    EXPECT_GT(max_difference(canonical(plain), magick_rgba(dir.path("ref.png"))), 1);
    std::printf("nclx.heic: colour=srgb differs from vips by at most %d levels\n", diff);
}

} // namespace
#endif
