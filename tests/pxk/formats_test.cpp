// The newer file types and read options against independent programs:
// orient=auto on files whose orientation exiftool, heif-enc and cjxl set,
// checked against ImageMagick's own turning of the stored picture; every
// frame of animated WebP files against the frames they were made from and
// ImageMagick's composition; the images of a HEIF file by index; TGA
// layouts no common writer makes, built by hand and read by Pillow.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#ifdef PXK_HAVE_HEIF
#include <libheif/heif.h>
#endif

using namespace pxk_test;

namespace {

// ImageMagick's operators for the transform each Exif orientation names.
const char *const kTurn[9] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                              "-transpose", "-rotate 90", "-transverse", "-rotate 270"};

// ImageMagick's decoding of a file, turned by its operators (it ignores the
// orientation a file states unless told -auto-orient).
std::vector<std::uint16_t> magick_turned(const TempDir &dir, const std::string &file, int orientation) {
    const std::string ref = dir.path("turned.png");
    run(kMagick + " '" + file + "' " + kTurn[orientation] + " -depth 16 PNG64:" + ref);
    return magick_rgba(ref);
}

void set_orientation(const std::string &file, int n) {
    run("exiftool -q -q -m -overwrite_original -Orientation#=" + std::to_string(n) + " '" + file + "'");
}

struct OrientCase {
    const char *name;
    int bpp;
    bool grey;
};

TEST(pxk_formats, OrientAutoTurnsJpegTiffAndPngAsTheirExifSays) {
    const OrientCase cases[] = {
        {"colour.jpg", 24, false}, {"grey.jpg", 8, true},   {"colour.png", 24, false},
        {"pal4.png", 4, false},    {"deep.png", 64, false}, {"colour.tif", 24, false},
        {"bilevel.tif", 1, true},  {"deep.tif", 48, false},
    };
    TempDir dir;
    for (const OrientCase &c : cases) {
        const std::string base = dir.path(c.name);
        ASSERT_EQ(encode(base, synthetic(37, 23, c.bpp, c.grey), "quality=100"), 0) << c.name;
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(std::string(c.name) + " orientation " + std::to_string(n));
            const std::string file = dir.path(std::to_string(n) + "-" + c.name);
            write_file(file, read_file(base));
            set_orientation(file, n);
            // As stored without the option.
            const Picture stored = decode(file);
            ASSERT_EQ(stored.rc, 0) << Pxk_err(stored.rc);
            EXPECT_EQ(stored.width(), 37);
            EXPECT_EQ(max_difference(canonical(stored), magick_rgba(file)), 0);
            // Upright with it.
            const Picture upright = decode(file, "orient=auto");
            ASSERT_EQ(upright.rc, 0) << Pxk_err(upright.rc);
            EXPECT_EQ(upright.width(), n >= 5 ? 23 : 37);
            EXPECT_EQ(upright.height(), n >= 5 ? 37 : 23);
            EXPECT_EQ(upright.bpp(), stored.bpp());
            EXPECT_EQ(max_difference(canonical(upright), magick_turned(dir, file, n)), 0);
        }
    }
}

// Each TIFF page has its own orientation: exiftool sets the second's.
TEST(pxk_formats, OrientAutoTakesTheTiffPagesOwnOrientation) {
    TempDir dir;
    const std::string file = dir.path("pages.tif");
    run(kMagick + " -size 20x10 gradient:red-blue -size 20x10 gradient:lime-white -depth 8 " + file);
    run("exiftool -q -q -m -overwrite_original -IFD1:Orientation#=6 '" + file + "'");
    const Picture first = decode(file, "orient=auto");
    ASSERT_EQ(first.rc, 0) << Pxk_err(first.rc);
    EXPECT_EQ(first.width(), 20);
    EXPECT_EQ(max_difference(canonical(first), magick_rgba(file, 0)), 0);
    const Picture second = decode(file, "index=1 orient=auto");
    ASSERT_EQ(second.rc, 0) << Pxk_err(second.rc);
    EXPECT_EQ(second.width(), 10);
    EXPECT_EQ(second.height(), 20);
    const std::string page = dir.path("page2.png");
    run(kMagick + " '" + file + "[1]' PNG24:" + page);
    EXPECT_EQ(max_difference(canonical(second), magick_turned(dir, page, 6)), 0);
}

// heif-enc copies a JPEG's Exif block into the HEIF file and adds no irot
// or imir, so the Exif orientation is the file's own; heif-convert and
// avifdec decode the pixels as coded.
TEST(pxk_formats, OrientAutoTurnsHeifAndAvifByTheirExif) {
    if (!has_type_for("a.heic"))
        GTEST_SKIP() << "skipped: built without libheif";
    TempDir dir;
    const std::string jpg = dir.path("src.jpg");
    ASSERT_EQ(encode(jpg, synthetic(40, 24, 24), "quality=100"), 0);
    for (int n = 1; n <= 8; ++n) {
        const std::string oriented = dir.path(std::to_string(n) + ".jpg");
        write_file(oriented, read_file(jpg));
        set_orientation(oriented, n);
        // libavif upsamples chroma with a filter where libheif repeats
        // samples: a few units apart at the picture's sharper edges.
        struct Kind {
            const char *ext, *encode, *decode;
            int tolerance;
        } kinds[] = {{"heic", "heif-enc -q 95", "heif-convert", 1},
                     {"avif", "heif-enc -A -q 95", "avifdec", 10}};
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(k.ext) + " orientation " + std::to_string(n));
            const std::string file = dir.path(std::to_string(n) + "." + k.ext);
            run(std::string(k.encode) + " '" + oriented + "' -o '" + file + "' >/dev/null");
            const std::string coded = dir.path("coded.png");
            run(std::string(k.decode) + " '" + file + "' '" + coded + "' >/dev/null");
            const Picture stored = decode(file);
            ASSERT_EQ(stored.rc, 0) << Pxk_err(stored.rc);
            EXPECT_EQ(stored.width(), 40);
            EXPECT_LE(max_difference(canonical(stored), magick_rgba(coded)), k.tolerance);
            const Picture upright = decode(file, "orient=auto");
            ASSERT_EQ(upright.rc, 0) << Pxk_err(upright.rc);
            EXPECT_EQ(upright.width(), n >= 5 ? 24 : 40);
            EXPECT_LE(max_difference(canonical(upright), magick_turned(dir, coded, n)), k.tolerance);
        }
    }
}

#ifdef PXK_HAVE_HEIF
// A HEIF file whose irot and imir properties turn the coded picture by
// Exif orientation n (libheif writes them from its encoding options), with
// an Exif block that says otherwise (3), as cameras leave one behind: the
// properties are the file's orientation and the Exif value is not applied
// on top of them. No command-line tool here writes irot or imir. libheif
// 1.15 gives these files the turned size in ispe, which the reader mends.
void write_turned_heif(const std::string &path, const Picture &src, int n) {
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 95);
    heif_image *img = nullptr;
    const int w = src.width(), h = src.height();
    ASSERT_EQ(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code,
              heif_error_Ok);
    heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const std::vector<std::uint16_t> rgba = canonical(src);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                plane[y * stride + 3 * x + c] =
                    static_cast<std::uint8_t>(rgba[4 * (static_cast<std::size_t>(y) * w + x) + c] >> 8);
    heif_encoding_options *opt = heif_encoding_options_alloc();
    opt->image_orientation = static_cast<heif_orientation>(n);
    heif_image_handle *handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, opt, &handle).code, heif_error_Ok);
    const std::uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                 3,   0,   0, 0,  1, 0, 3, 0, 0, 0, 0,    0,    0};
    // Orientation 1 writes no property, and then the Exif block would be
    // the file's orientation: it is left out there.
    if (n != 1)
        heif_context_add_exif_metadata(ctx, handle, exif, sizeof exif);
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoding_options_free(opt);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

// A picture that libheif stores premultiplied: 200, 100, 50 at alpha 128
// is coded as 100, 50, 25 (lossless), and must read back straight.
TEST(pxk_formats, HeifPremultipliedAlphaReadsStraight) {
    TempDir dir;
    const std::string file = dir.path("premultiplied.heic");
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossless(enc, 1);
    heif_image *img = nullptr;
    ASSERT_EQ(heif_image_create(16, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img).code,
              heif_error_Ok);
    heif_image_add_plane(img, heif_channel_interleaved, 16, 8, 8);
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t *q = plane + y * stride + 4 * x;
            q[0] = 100;
            q[1] = 50;
            q[2] = 25;
            q[3] = 128;
        }
    heif_image_set_premultiplied_alpha(img, 1);
    ASSERT_EQ(heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(ctx, file.c_str()).code, heif_error_Ok);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    const Picture p = decode(file);
    ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
    ASSERT_EQ(p.bpp(), 32);
    const std::vector<std::uint16_t> rgba = canonical(p);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_NEAR(rgba[i] / 257, 200, 2) << i;
        EXPECT_NEAR(rgba[i + 1] / 257, 100, 2) << i;
        EXPECT_NEAR(rgba[i + 2] / 257, 50, 2) << i;
        EXPECT_EQ(rgba[i + 3] / 257, 128) << i;
    }
}

TEST(pxk_formats, OrientAutoAppliesHeifTurnAndMirrorProperties) {
    TempDir dir;
    const Picture src = synthetic(40, 24, 24);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const std::string file = dir.path(std::to_string(n) + ".heic");
        write_turned_heif(file, src, n);
        const std::string shown = dir.path("shown.png");
        run("heif-convert '" + file + "' '" + shown + "' >/dev/null"); // applies irot and imir
        const Picture upright = decode(file, "orient=auto");
        ASSERT_EQ(upright.rc, 0) << Pxk_err(upright.rc);
        EXPECT_EQ(upright.width(), n >= 5 ? 24 : 40);
        EXPECT_LE(max_difference(canonical(upright), magick_rgba(shown)), 1);
        // Without the option: as coded, which the orientation turns into
        // what heif-convert shows.
        const Picture coded = decode(file);
        ASSERT_EQ(coded.rc, 0) << Pxk_err(coded.rc);
        EXPECT_EQ(coded.width(), 40);
        const std::string coded_png = dir.path("coded.png");
        ASSERT_EQ(encode(coded_png, coded), 0);
        EXPECT_LE(max_difference(magick_turned(dir, coded_png, n), magick_rgba(shown)), 1);
    }
}
// Two images in one HEIF file, A (40x20, the primary) and B (60x30), each
// encoded with its own orientation through libheif's encoding options, and
// B with an Exif block saying 6: a turn of one must not turn the other,
// and B's Exif counts (with orient=auto) only where B has no irot/imir.
void write_two_image_heif(const std::string &path, int turn_a, int turn_b) {
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 90);
    const int sizes[2][2] = {{40, 20}, {60, 30}};
    const int turns[2] = {turn_a, turn_b};
    for (int i = 0; i < 2; ++i) {
        const int w = sizes[i][0], h = sizes[i][1];
        heif_image *img = nullptr;
        ASSERT_EQ(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code,
                  heif_error_Ok);
        heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
        int stride = 0;
        std::uint8_t *plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                plane[y * stride + x] = static_cast<std::uint8_t>(x * 2 + y * 5);
        heif_encoding_options *opt = heif_encoding_options_alloc();
        opt->image_orientation = static_cast<heif_orientation>(turns[i]);
        heif_image_handle *handle = nullptr;
        ASSERT_EQ(heif_context_encode_image(ctx, img, enc, opt, &handle).code, heif_error_Ok);
        if (i == 1) {
            const std::uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                         3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0};
            heif_context_add_exif_metadata(ctx, handle, exif, sizeof exif);
        }
        heif_image_handle_release(handle);
        heif_encoding_options_free(opt);
        heif_image_release(img);
    }
    ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
    heif_encoder_release(enc);
    heif_context_free(ctx);
}

TEST(pxk_formats, HeifTurnsOnlyTheImageItsPropertiesBelongTo) {
    TempDir dir;
    write_two_image_heif(dir.path("turned_a.heic"), 6, 1);
    write_two_image_heif(dir.path("turned_b.heic"), 1, 6);
    struct Row {
        const char *file;
        int index;
        bool orient;
        int width, height;
    } const table[] = {
        // A turned by its irot; B, untouched, follows its Exif block with orient=auto.
        {"turned_a.heic", 0, false, 40, 20}, {"turned_a.heic", 0, true, 20, 40},
        {"turned_a.heic", 1, false, 60, 30}, {"turned_a.heic", 1, true, 30, 60},
        // B turned by its irot, its Exif block then not applied on top; A untouched.
        {"turned_b.heic", 0, false, 40, 20}, {"turned_b.heic", 0, true, 40, 20},
        {"turned_b.heic", 1, false, 60, 30}, {"turned_b.heic", 1, true, 30, 60},
    };
    for (const Row &row : table) {
        const std::string options = "index=" + std::to_string(row.index) + (row.orient ? " orient=auto" : "");
        SCOPED_TRACE(std::string(row.file) + " " + options);
        const Picture p = decode(dir.path(row.file), options);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(p.width(), row.width);
        EXPECT_EQ(p.height(), row.height);
    }
    // heif-convert writes each image with its own irot and imir applied
    // (and no Exif orientation): shown-1.png the primary, shown-2.png B.
    struct Shown {
        const char *file;
        const char *options;
        const char *png;
    } const shown[] = {
        {"turned_a.heic", "orient=auto", "shown-1.png"}, {"turned_a.heic", "index=1", "shown-2.png"},
        {"turned_b.heic", "orient=auto", "shown-1.png"}, {"turned_b.heic", "index=1 orient=auto", "shown-2.png"},
    };
    for (const Shown &row : shown) {
        SCOPED_TRACE(std::string(row.file) + " " + row.options);
        run("heif-convert '" + dir.path(row.file) + "' '" + dir.path("shown.png") + "' >/dev/null");
        const Picture p = decode(dir.path(row.file), row.options);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_LE(max_difference(canonical(p), magick_rgba(dir.path(row.png))), 1);
    }
}

#endif

// cjxl turns a JPEG's Exif orientation into the codestream's; djxl applies
// it, as a viewer does.
TEST(pxk_formats, OrientAutoAppliesTheJxlCodestreamOrientation) {
    if (!has_type_for("a.jxl"))
        GTEST_SKIP() << "skipped: built without libjxl";
    TempDir dir;
    const std::string png = dir.path("src.png");
    ASSERT_EQ(encode(png, synthetic(40, 24, 24)), 0);
    const std::string jpg = dir.path("src.jpg");
    ASSERT_EQ(encode(jpg, synthetic(40, 24, 24), "quality=100"), 0);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const std::string oriented = dir.path(std::to_string(n) + ".jpg");
        write_file(oriented, read_file(jpg));
        set_orientation(oriented, n);
        const std::string file = dir.path(std::to_string(n) + ".jxl");
        run("cjxl '" + oriented + "' '" + file + "' --quiet 2>/dev/null");
        const std::string shown = dir.path("shown.png");
        run("djxl '" + file + "' '" + shown + "' --quiet");
        const Picture upright = decode(file, "orient=auto");
        ASSERT_EQ(upright.rc, 0) << Pxk_err(upright.rc);
        EXPECT_EQ(upright.width(), n >= 5 ? 24 : 40);
        EXPECT_LE(max_difference(canonical(upright), magick_rgba(shown)), 1);
        // Without the option: the picture as coded, which djxl's shows
        // turned by the orientation.
        const Picture stored = decode(file);
        ASSERT_EQ(stored.rc, 0);
        EXPECT_EQ(stored.width(), 40);
        const std::string stored_png = dir.path("stored.png");
        ASSERT_EQ(encode(stored_png, stored), 0);
        EXPECT_LE(max_difference(magick_turned(dir, stored_png, n), magick_rgba(shown)), 1);
    }
}

// Reading at a fraction of the size and turning go together: the JPEG is
// decoded small as stored, then turned.
TEST(pxk_formats, OrientAutoWithShrink) {
    TempDir dir;
    const std::string file = dir.path("6.jpg");
    ASSERT_EQ(encode(file, synthetic(40, 24, 24), "quality=100"), 0);
    set_orientation(file, 6);
    const Picture small = decode(file, "shrink=2");
    ASSERT_EQ(small.rc, 0) << Pxk_err(small.rc);
    ASSERT_EQ(small.width(), 20);
    const Picture turned = decode(file, "shrink=2 orient=auto");
    ASSERT_EQ(turned.rc, 0) << Pxk_err(turned.rc);
    EXPECT_EQ(turned.width(), 12);
    EXPECT_EQ(turned.height(), 20);
    const std::string small_png = dir.path("small.png");
    ASSERT_EQ(encode(small_png, small), 0);
    EXPECT_EQ(max_difference(canonical(turned), magick_turned(dir, small_png, 6)), 0);
}

TEST(pxk_formats, OrientOptionValues) {
    TempDir dir;
    const std::string f = dir.path("a.png");
    ASSERT_EQ(encode(f, synthetic(5, 3, 24)), 0);
    EXPECT_EQ(decode(f, "orient=auto").rc, 0);
    EXPECT_EQ(decode(f, "ORIENT=Auto").rc, 0);
    EXPECT_EQ(decode(f, "orient=none").rc, 0);
    EXPECT_EQ(decode(f, "orient=yes").rc, PXK_ERR_OPTION);
    EXPECT_EQ(decode(f, "orient=").rc, PXK_ERR_OPTION);
    // A type without orientation ignores the request.
    const std::string bmp = dir.path("a.bmp");
    ASSERT_EQ(encode(bmp, synthetic(5, 3, 24)), 0);
    EXPECT_EQ(decode(bmp, "orient=auto").width(), 5);
}

int page_count(const std::string &file) {
    int type = -1, count = -1;
    EXPECT_EQ(Pxk_guess_filetype(file.c_str(), &type), 0);
    const int h = Pxk_io_open(file.c_str(), PXK_MODE_READ);
    EXPECT_GE(h, 0);
    EXPECT_EQ(pxk_read_imgcount(file.c_str(), h, type, &count), 0);
    Pxk_io_close(h);
    return count;
}

// Frames that change only in part, so that img2webp stores sub-rectangles
// to blend over the canvas; lossless, so each composed frame must equal
// its source exactly. ImageMagick composes them independently (-coalesce).
TEST(pxk_formats, AnimatedWebpFramesAreComposedOnTheCanvas) {
    TempDir dir;
    std::string frames;
    for (int i = 0; i < 4; ++i) {
        const std::string f = dir.path("f" + std::to_string(i) + ".png");
        run(kMagick + " -size 30x20 xc:white -fill 'rgb(" + std::to_string(i * 60) +
            ",10,200)' -draw 'rectangle " + std::to_string(i * 5) + ",2 " + std::to_string(i * 5 + 8) +
            ",12' PNG24:" + f);
        frames += " " + f;
    }
    struct Made {
        const char *name;
        std::string command;
        int bpp;
    } made[] = {
        // img2webp flags alpha: its sub-frames blend over the canvas.
        {"anim.webp", "img2webp -lossless" + frames + " -o {out} >/dev/null 2>&1", 32},
        {"mixed.webp", "img2webp -mixed" + frames + " -o {out} >/dev/null 2>&1", 32},
    };
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        const std::string out = dir.path(m.name);
        std::string cmd = m.command;
        cmd.replace(cmd.find("{out}"), 5, out);
        run(cmd);
        ASSERT_EQ(page_count(out), 4);
        const bool exact = std::strcmp(m.name, "anim.webp") == 0;
        const std::string coalesced = dir.path(std::string(m.name) + "-%d.png");
        run(kMagick + " '" + out + "' -coalesce PNG32:" + coalesced);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Picture p = decode(out, "index=" + std::to_string(i));
            ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
            EXPECT_EQ(p.width(), 30);
            EXPECT_EQ(p.height(), 20);
            EXPECT_EQ(p.bpp(), m.bpp);
            if (exact) {
                EXPECT_EQ(
                    max_difference(canonical(p), magick_rgba(dir.path("f" + std::to_string(i) + ".png"))), 0);
            }
            const std::string frame = dir.path(std::string(m.name) + "-" + std::to_string(i) + ".png");
            EXPECT_LE(max_difference(canonical(p), magick_rgba(frame)), exact ? 0 : 1);
        }
        EXPECT_EQ(decode(out, "index=4").rc, PXK_ERR_INDEX);
    }
    // A GIF with transparency, through gif2webp: ImageMagick composes the
    // GIF itself.
    const std::string gif = dir.path("t.gif");
    run(kMagick +
        " -size 24x16 xc:red '(' -size 24x16 xc:none -fill blue -draw 'rectangle 4,4 12,10' ')' "
        "'(' -size 24x16 xc:none -fill lime -draw 'rectangle 10,2 20,8' ')' -set dispose none " +
        gif);
    const std::string webp = dir.path("t.webp");
    run("gif2webp -quiet '" + gif + "' -o '" + webp + "'");
    ASSERT_EQ(page_count(webp), 3);
    run(kMagick + " '" + gif + "' -coalesce PNG32:" + dir.path("g-%d.png"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("gif frame " + std::to_string(i));
        const Picture p = decode(webp, "index=" + std::to_string(i));
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(max_difference(canonical(p), magick_rgba(dir.path("g-" + std::to_string(i) + ".png"))), 0);
    }
}

// Several top-level images: index=0 is the primary (heif-enc makes its
// first input primary), the others follow in file order.
TEST(pxk_formats, HeifImagesByIndex) {
    if (!has_type_for("a.heic"))
        GTEST_SKIP() << "skipped: built without libheif";
    TempDir dir;
    const char *colours[] = {"red", "lime", "blue"};
    std::string inputs;
    for (const char *c : colours) {
        const std::string f = dir.path(std::string(c) + ".png");
        run(kMagick + " -size 24x16 gradient:" + c + "-white PNG24:" + f);
        inputs += " " + f;
    }
    for (const char *ext : {"heic", "avif"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.path(std::string("multi.") + ext);
        run(std::string("heif-enc -q 95 ") + (std::strcmp(ext, "avif") == 0 ? "-A " : "") + inputs + " -o " +
            file + " >/dev/null");
        ASSERT_EQ(page_count(file), 3);
        for (int i = 0; i < 3; ++i) {
            const Picture p = decode(file, "index=" + std::to_string(i));
            ASSERT_EQ(p.rc, 0) << i << ": " << Pxk_err(p.rc);
            EXPECT_LE(max_difference(canonical(p), magick_rgba(dir.path(std::string(colours[i]) + ".png"))),
                      8)
                << i;
        }
        EXPECT_EQ(decode(file, "index=3").rc, PXK_ERR_INDEX);
    }
}

// ---- TGA layouts by hand ----

std::vector<std::uint8_t> tga_header(int type, int w, int h, int depth, int descriptor, int map_len = 0,
                                     int map_bits = 0, int map_first = 0) {
    std::vector<std::uint8_t> b(18, 0);
    b[1] = map_len > 0 ? 1 : 0;
    b[2] = static_cast<std::uint8_t>(type);
    b[3] = static_cast<std::uint8_t>(map_first);
    b[4] = static_cast<std::uint8_t>(map_first >> 8);
    b[5] = static_cast<std::uint8_t>(map_len);
    b[6] = static_cast<std::uint8_t>(map_len >> 8);
    b[7] = static_cast<std::uint8_t>(map_bits);
    b[12] = static_cast<std::uint8_t>(w);
    b[13] = static_cast<std::uint8_t>(w >> 8);
    b[14] = static_cast<std::uint8_t>(h);
    b[15] = static_cast<std::uint8_t>(h >> 8);
    b[16] = static_cast<std::uint8_t>(depth);
    b[17] = static_cast<std::uint8_t>(descriptor);
    return b;
}

std::vector<std::uint16_t> pillow_rgba(const TempDir &dir, const std::string &file) {
    const std::string ref = dir.path("pillow.png");
    run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + file + "').convert('RGBA').save('" +
        ref + "')\"");
    return magick_rgba(ref);
}

TEST(pxk_formats, TgaLayoutsAsPillowReadsThem) {
    TempDir dir;
    constexpr int w = 7, h = 5;
    // 16-bit pixels: a distinct 5-5-5 colour for each.
    std::vector<std::uint8_t> px16;
    for (int i = 0; i < w * h; ++i) {
        const unsigned v = static_cast<unsigned>((i * 3 % 32) << 10 | (i * 7 % 32) << 5 | (31 - i % 32));
        px16.push_back(static_cast<std::uint8_t>(v));
        px16.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // Pillow reads no 15-bit files: those are held against Pillow's reading
    // of the same pixels declared 16-bit (the top bit is only an attribute).
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        int bpp;
        std::string pillow_reads; // the file Pillow is given
    };
    std::vector<Case> cases;
    for (const int descriptor : {0x00, 0x20}) {
        const std::string at = descriptor ? "top" : "bottom";
        for (const int depth : {16, 15}) {
            std::vector<std::uint8_t> b = tga_header(2, w, h, depth, descriptor);
            b.insert(b.end(), px16.begin(), px16.end());
            cases.push_back({at + std::to_string(depth) + ".tga", b, 24, at + "16.tga"});
        }
        // Run-length coded 16-bit: a run of 4 and raw packets.
        std::vector<std::uint8_t> r = tga_header(10, w, h, 16, descriptor);
        r.insert(r.end(), {0x83, px16[0], px16[1]});
        for (int i = 4; i < w * h; i += 8) {
            const int n = std::min(8, w * h - i);
            r.push_back(static_cast<std::uint8_t>(n - 1));
            r.insert(r.end(), px16.begin() + 2 * i, px16.begin() + 2 * (i + n));
        }
        cases.push_back({"rle" + at + ".tga", r, 24, ""});
        // Colour map of 16-bit entries starting at entry 3.
        std::vector<std::uint8_t> m = tga_header(1, w, h, 8, descriptor, 20, 16, 3);
        m.insert(m.end(), px16.begin(), px16.begin() + 40);
        for (int i = 0; i < w * h; ++i)
            m.push_back(static_cast<std::uint8_t>(3 + i % 20));
        cases.push_back({"map" + at + ".tga", m, 8, ""});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.path(c.name);
        write_file(f, c.bytes);
        const Picture p = decode(f);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(p.bpp(), c.bpp);
        // Pillow widens 5-bit channels to the floor of v * 255 / 31, we by
        // repeating the top bits (round to nearest): one unit apart at most.
        EXPECT_LE(
            max_difference(canonical(p),
                           pillow_rgba(dir, dir.path(c.pillow_reads.empty() ? c.name : c.pillow_reads))),
            1);
    }
    // Right to left: the same pixels with bit 4 set read mirrored, at a
    // depth converted on the way and at one whose rows are ours as stored.
    std::vector<std::uint8_t> px24;
    for (int i = 0; i < 3 * w * h; ++i)
        px24.push_back(static_cast<std::uint8_t>(i * 37 + i / 3));
    for (const int depth : {16, 24}) {
        SCOPED_TRACE(depth);
        const std::vector<std::uint8_t> &px = depth == 16 ? px16 : px24;
        std::vector<std::uint8_t> ltr = tga_header(2, w, h, depth, 0), rtl = tga_header(2, w, h, depth, 0x10);
        ltr.insert(ltr.end(), px.begin(), px.end());
        rtl.insert(rtl.end(), px.begin(), px.end());
        write_file(dir.path("ltr.tga"), ltr);
        write_file(dir.path("rtl.tga"), rtl);
        const Picture a = decode(dir.path("ltr.tga")), b = decode(dir.path("rtl.tga"));
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0);
        ASSERT_EQ(encode(dir.path("ltr.png"), a), 0);
        EXPECT_EQ(max_difference(canonical(b), magick_turned(dir, dir.path("ltr.png"), 2)), 0);
    }
}

} // namespace

namespace {

// ---- JPEG headers beyond the first bytes ----

// A JPEG segment: marker, length, body.
std::vector<std::uint8_t> segment(std::uint8_t marker, const std::vector<std::uint8_t> &body) {
    std::vector<std::uint8_t> s = {0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                                   static_cast<std::uint8_t>(body.size() + 2)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The segments spliced in behind the JFIF header (or the start marker).
std::vector<std::uint8_t> spliced(const std::vector<std::uint8_t> &jpeg,
                                  const std::vector<std::vector<std::uint8_t>> &segments) {
    std::size_t at = 2;
    if (jpeg.at(2) == 0xFF && jpeg.at(3) == 0xE0)
        at = 4 + static_cast<std::size_t>(jpeg.at(4) << 8 | jpeg.at(5));
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
    for (const auto &s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    return out;
}

// An Exif block saying orientation n, as a camera's APP1 segment.
std::vector<std::uint8_t> exif_orientation(int n) {
    const std::vector<std::uint8_t> body = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, // header
                                            1,   0,   // one entry
                                            0x12, 1, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(n), 0, 0,
                                            0,   0,   0, 0, 0}; // no next directory
    return segment(0xE1, body);
}

// The header call reads the file's first 64 KiB, and what lies beyond only
// as far as libjpeg asks: segments in front of the tables (comments, an
// Exif block with a big preview, ICC profiles of several MB) are stepped
// over. Files whose tables start far beyond the first bytes decode to the
// same pixels as without the padding, with every option that reads them;
// a file cut inside that padding is truncated.
TEST(pxk_formats, JpegHeadersBeyondTheFirstBytes) {
    TempDir dir;
    const std::string grad = kMagick + " -size 300x200 gradient:navy-orange -attenuate 2 +noise Uniform ";
    run(grad + "-quality 90 " + dir.path("colour.jpg"));
    run(grad + "-quality 90 -interlace JPEG " + dir.path("prog.jpg"));
    run(grad + "-colorspace Gray -quality 90 " + dir.path("grey.jpg"));
    // About 390 KB of comments, segments across the boundaries of 64 KiB,
    // full of end-of-image markers: a skip that lands in one of them ends
    // the file before its tables.
    std::vector<std::uint8_t> comment(65000);
    for (std::size_t i = 0; i < comment.size(); ++i)
        comment[i] = i % 2 == 0 ? 0xFF : 0xD9;
    const std::vector<std::vector<std::uint8_t>> padding(6, segment(0xFE, comment));
    std::vector<std::uint8_t> icc_body = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    const std::vector<std::uint8_t> adobe = read_file("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    ASSERT_FALSE(adobe.empty());
    icc_body.insert(icc_body.end(), adobe.begin(), adobe.end());
    const std::vector<std::uint8_t> icc = segment(0xE2, icc_body);
    struct Case {
        const char *what;
        const char *source;
        std::vector<std::vector<std::uint8_t>> near; // in front of the tables, with or without padding
        const char *options;
        int width; // of the result
    };
    const Case cases[] = {
        {"baseline", "colour.jpg", {}, "", 300},
        {"progressive", "prog.jpg", {}, "", 300},
        {"grey", "grey.jpg", {}, "", 300},
        {"shrink=2", "prog.jpg", {}, "shrink=2", 150},
        {"orient=auto", "colour.jpg", {exif_orientation(6)}, "orient=auto", 200},
        {"colour=srgb", "colour.jpg", {icc}, "colour=srgb", 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> source = read_file(dir.path(c.source));
        const std::string near = dir.path("near.jpg"), far = dir.path("far.jpg");
        write_file(near, spliced(source, c.near));
        std::vector<std::vector<std::uint8_t>> segments = padding;
        segments.insert(segments.end(), c.near.begin(), c.near.end());
        write_file(far, spliced(source, segments));
        ASSERT_GT(read_file(far).size(), 6u * 65000);
        const Picture want = decode(near, c.options), got = decode(far, c.options);
        ASSERT_EQ(want.rc, 0) << Pxk_err(want.rc);
        ASSERT_EQ(got.rc, 0) << Pxk_err(got.rc);
        EXPECT_EQ(got.width(), c.width);
        EXPECT_EQ(got.bpp(), want.bpp());
        EXPECT_EQ(got.data, want.data);
        // What the option does is seen: the profile changes the pixels.
        if (std::string(c.options) == "colour=srgb") {
            EXPECT_NE(got.data, decode(far).data);
        }
        // And ImageMagick reads the padded file as libjpeg's other settings do.
        if (c.near.empty() && *c.options == '\0') {
            EXPECT_LE(max_difference(canonical(got), magick_rgba(far)), 3);
        }
    }
    // Cut inside the padding, before the tables: the header call sees the end.
    std::vector<std::uint8_t> cut = spliced(read_file(dir.path("colour.jpg")), padding);
    cut.resize(200000);
    write_file(dir.path("cut.jpg"), cut);
    EXPECT_EQ(decode(dir.path("cut.jpg")).rc, PXK_ERR_TRUNCATED);
}

} // namespace
