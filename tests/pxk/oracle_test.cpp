// Differential tests against ImageMagick (and netpbm): files those programs
// make decode to the pixels ImageMagick itself reads from them, and files
// we write decode in ImageMagick to the pixels we wrote.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace pxk_test;

namespace {

constexpr int kW = 40, kH = 27;

// A source picture for the other programs: RGBA, 16 bits, smooth in two
// directions, with a varying alpha that never reaches zero.
void write_source(const TempDir &dir) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const unsigned v[4] = {static_cast<unsigned>(x * 65535 / (kW - 1)),
                                   static_cast<unsigned>(y * 65535 / (kH - 1)),
                                   static_cast<unsigned>(((x * 5 + y * 3) % 64) * 1000 + 1234),
                                   static_cast<unsigned>(65535 - (x + y) * 900)};
            for (const unsigned c : v) {
                raw.push_back(static_cast<std::uint8_t>(c >> 8));
                raw.push_back(static_cast<std::uint8_t>(c));
            }
        }
    write_file(dir.path("src.rgba"), raw);
    const std::string im = kMagick + " -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                           " -depth 16 -endian MSB rgba:" + dir.path("src.rgba");
    run(im + " -alpha off -depth 8 " + dir.path("src.ppm"));
    // For the encoders that take PNG (heif-enc, avifenc, cjxl, Pillow).
    run(im + " -alpha off -depth 8 PNG24:" + dir.path("src24.png"));
    run(im + " -depth 8 PNG32:" + dir.path("src32.png"));
    run(im + " -alpha off PNG48:" + dir.path("src48.png"));
    run(im + " PNG64:" + dir.path("src64.png"));
    run(im + " -alpha off -colorspace Gray -depth 8 " + dir.path("src.pgm"));
}

struct MadeFile {
    const char *name;    // output file name; its extension picks our type
    const char *command; // {im} ImageMagick with the source as input, {ppm} an 8-bit PPM of it,
                         // {png24} {png32} {png48} {png64} PNGs of it, {pgm} a grey PGM, {out}
    int bpp;             // the depth we must report
    int tolerance;       // in 8-bit units: 0 for lossless
    // For types ImageMagick does not read on its own: a decoder that turns
    // {out} into {ref}, a PNG that ImageMagick reads.
    const char *reference = nullptr;
};

// Pillow's reading of {out}, as a PNG.
constexpr const char *kPillowRef =
    "/usr/bin/python3 -c \"from PIL import Image; Image.open('{out}').save('{ref}')\"";

const MadeFile kMade[] = {
    // PNG
    {"pal8.png", "{im} -alpha off -type Palette PNG8:{out}", 8, 0},
    {"pal4.png",
     "{im} -alpha off -colors 12 -type Palette -define png:bit-depth=4 -define png:color-type=3 {out}", 4, 0},
    {"bilevel.png", "{im} -alpha off -type Bilevel {out}", 1, 0},
    {"grey2.png", "{im} -alpha off -colorspace Gray -define png:bit-depth=2 -define png:color-type=0 {out}",
     4, 0},
    {"grey8.png", "{im} -alpha off -colorspace Gray -depth 8 {out}", 8, 0},
    {"grey16.png", "{im} -alpha off -colorspace Gray -depth 16 {out}", 48, 0},
    {"greyalpha.png", "{im} -colorspace Gray -depth 8 -define png:color-type=4 {out}", 32, 0},
    {"rgb24.png", "{im} -alpha off PNG24:{out}", 24, 0},
    {"rgba32.png", "{im} PNG32:{out}", 32, 0},
    {"rgb48.png", "{im} -alpha off PNG48:{out}", 48, 0},
    {"rgba64.png", "{im} PNG64:{out}", 64, 0},
    {"interlaced.png", "{im} -alpha off -interlace PNG PNG24:{out}", 24, 0},
    {"paltrns.png", "{im} -channel A -threshold 50% +channel PNG8:{out}", 32, 0},
    {"netpbm.png", "pnmtopng {ppm} > {out}", 24, 0},
    // BMP
    {"pal8.bmp", "{im} -alpha off -type Palette BMP3:{out}", 8, 0},
    {"pal4.bmp", "{im} -alpha off -colors 12 -type Palette BMP3:{out}", 4, 0},
    {"bilevel.bmp", "{im} -alpha off -type Bilevel BMP3:{out}", 1, 0},
    {"rgb24.bmp", "{im} -alpha off BMP3:{out}", 24, 0},
    {"rgba32.bmp", "{im} -depth 8 BMP:{out}", 32, 0},
    {"rle8.bmp", "{im} -alpha off -type Palette -compress RLE BMP3:{out}", 8, 0},
    {"rgb565.bmp", "{im} -alpha off -define bmp:subtype=RGB565 BMP:{out}", 24, 1},
    {"netpbm.bmp", "ppmtobmp {ppm} > {out} 2>/dev/null", 24, 0},
    // TIFF
    // A TIFF colour map holds 16-bit values; ours are 8-bit.
    {"pal8.tif", "{im} -alpha off -type Palette {out}", 8, 1},
    {"bilevel.tif", "{im} -alpha off -type Bilevel -depth 1 {out}", 1, 0},
    {"grey4.tif", "{im} -alpha off -colorspace Gray -depth 4 {out}", 4, 0},
    {"grey8.tif", "{im} -alpha off -colorspace Gray -depth 8 {out}", 8, 0},
    {"minwhite.tif", "{im} -alpha off -colorspace Gray -depth 8 -define tiff:photometric=min-is-white {out}",
     8, 0},
    {"grey16.tif", "{im} -alpha off -colorspace Gray -depth 16 {out}", 48, 0},
    {"rgb24.tif", "{im} -alpha off -depth 8 {out}", 24, 0},
    {"rgba32.tif", "{im} -depth 8 {out}", 32, 0},
    {"rgb48.tif", "{im} -alpha off -depth 16 {out}", 48, 0},
    {"rgba64.tif", "{im} -depth 16 {out}", 64, 0},
    {"lzw.tif", "{im} -alpha off -depth 8 -compress LZW {out}", 24, 0},
    {"zip.tif", "{im} -alpha off -depth 16 -compress Zip {out}", 48, 0},
    {"packbits.tif", "{im} -alpha off -type Palette -compress RLE {out}", 8, 1},
    {"jpeg.tif", "{im} -alpha off -depth 8 -compress JPEG -quality 95 {out}", 24, 6},
    {"tiled.tif", "{im} -alpha off -depth 8 -define tiff:tile-geometry=16x16 {out}", 24, 0},
    // Tiles that overhang the picture, in layouts libtiff's RGBA reader gets
    // wrong or coarse (16-bit grey, unassociated alpha).
    {"tiledgrey16.tif", "{im} -alpha off -colorspace Gray -depth 16 -define tiff:tile-geometry=16x16 {out}",
     48, 0},
    {"tiledrgba.tif", "{im} -depth 8 -define tiff:tile-geometry=16x16 {out}", 32, 0},
    {"associated.tif", "{im} -depth 8 -define tiff:alpha=associated {out}", 32, 1},
    {"planar.tif", "{im} -alpha off -depth 8 -interlace Plane {out}", 24, 0},
    // Scanner depths, widened to 16 bits.
    {"rgb12.tif", "{im} -alpha off -depth 12 {out}", 48, 1},
    {"rgba12.tif", "{im} -depth 12 -compress Zip {out}", 64, 1},
    {"grey10.tif", "{im} -alpha off -colorspace Gray -depth 10 -define tiff:tile-geometry=16x16 {out}", 48,
     1},
    {"planar48.tif", "{im} -alpha off -depth 16 -interlace Plane -compress Zip {out}", 48, 0},
    {"planarrgba.tif", "{im} -depth 8 -interlace Plane -compress LZW {out}", 32, 0},
    {"netpbm.tif", "pnmtotiff {ppm} > {out} 2>/dev/null", 24, 0},
    // GIF
    {"pal8.gif", "{im} -alpha off {out}", 8, 0},
    {"pal1.gif", "{im} -alpha off -colors 2 {out}", 1, 0},
    {"pal4.gif", "{im} -alpha off -colors 12 {out}", 4, 0},
    {"interlaced.gif", "{im} -alpha off -interlace GIF {out}", 8, 0},
    {"netpbm.gif", "pnmquant 200 {ppm} 2>/dev/null | ppmtogif > {out} 2>/dev/null", 8, 0},
    // PNM
    {"raw.pbm", "{im} -alpha off -type Bilevel {out}", 1, 0},
    {"plain.pbm", "{im} -alpha off -type Bilevel -compress none {out}", 1, 0},
    {"raw.pgm", "{im} -alpha off -colorspace Gray -depth 8 {out}", 8, 0},
    {"plain.pgm", "{im} -alpha off -colorspace Gray -depth 8 -compress none {out}", 8, 0},
    {"raw16.pgm", "{im} -alpha off -colorspace Gray -depth 16 {out}", 48, 0},
    {"raw.ppm", "{im} -alpha off -depth 8 {out}", 24, 0},
    {"plain.ppm", "{im} -alpha off -depth 8 -compress none {out}", 24, 0},
    {"raw16.ppm", "{im} -alpha off -depth 16 {out}", 48, 0},
    {"max1023.ppm", "{im} -alpha off -depth 10 {out}", 48, 0},
    {"netpbm.pgm", "ppmtopgm {ppm} > {out}", 8, 0},
    // JPEG
    {"colour.jpg", "{im} -alpha off -quality 90 {out}", 24, 3},
    {"grey.jpg", "{im} -alpha off -colorspace Gray -quality 90 {out}", 8, 3},
    {"progressive.jpg", "{im} -alpha off -interlace JPEG -quality 90 {out}", 24, 3},
    {"cmyk.jpg", "{im} -alpha off -colorspace CMYK -quality 95 {out}", 24, 3},
    {"netpbm.jpg", "pnmtojpeg -quality=90 {ppm} > {out} 2>/dev/null", 24, 3},
    // WebP
    {"lossless.webp", "{im} -alpha off -define webp:lossless=true {out}", 24, 0},
    {"lossless-alpha.webp", "{im} -define webp:lossless=true -define webp:exact=true {out}", 32, 0},
    {"lossy.webp", "{im} -alpha off -quality 80 {out}", 24, 2},
    // TGA, from ImageMagick, Pillow (which can store the top row first) and
    // netpbm, read back by Pillow: ImageMagick 6.9.11 stores its rows top
    // first under a header that says bottom first, and reads them back the
    // same way, where Pillow and netpbm's tgatoppm follow the header.
    {"pal8.tga", "{im} -alpha off -type Palette {out}", 8, 0, kPillowRef},
    {"grey.tga", "{im} -alpha off -colorspace Gray -depth 8 {out}", 8, 0, kPillowRef},
    {"rgb24.tga", "{im} -alpha off -depth 8 {out}", 24, 0, kPillowRef},
    {"rgba32.tga", "{im} -depth 8 {out}", 32, 0, kPillowRef},
    {"rle24.tga", "{im} -alpha off -depth 8 -compress RLE {out}", 24, 0, kPillowRef},
    {"rlepal.tga", "{im} -alpha off -type Palette -compress RLE {out}", 8, 0, kPillowRef},
    {"pil-top-rle.tga", "{pil}.open('{png32}').save('{out}', rle=True, orientation=1)\"", 32, 0, kPillowRef},
    {"pil-top.tga", "{pil}.open('{png24}').save('{out}', orientation=1)\"", 24, 0, kPillowRef},
    {"pil-grey-rle.tga", "{pil}.open('{pgm}').save('{out}', rle=True)\"", 8, 0, kPillowRef},
    {"pil-pal.tga", "{pil}.open('{png24}').quantize(100).save('{out}', rle=True)\"", 8, 0, kPillowRef},
    {"netpbm.tga", "ppmtotga -rgb {ppm} > {out} 2>/dev/null", 24, 0, kPillowRef},
    // PAM
    {"rgb.pam", "{im} -alpha off -depth 8 {out}", 24, 0},
    {"rgba.pam", "{im} -depth 8 {out}", 32, 0},
    {"rgb16.pam", "{im} -alpha off -depth 16 {out}", 48, 0},
    {"rgba16.pam", "{im} -depth 16 {out}", 64, 0},
    {"grey.pam", "{im} -alpha off -colorspace Gray -depth 8 {out}", 8, 0},
    {"greyalpha.pam", "{im} -colorspace Gray -depth 8 {out}", 32, 0},
    {"bw.pam", "pamthreshold {pgm} > {out} 2>/dev/null", 1, 0},
    {"netpbm.pam", "pamtopam < {ppm} > {out}", 24, 0},
    // HEIF and AVIF, made by libheif's and libavif's own tools and read back
    // by theirs (avifdec decodes with libavif, apart from libheif).
    {"rgb.heic", "heif-enc -q 90 {png24} -o {out} >/dev/null", 24, 3, "heif-convert {out} {ref} >/dev/null"},
    {"rgba.heic", "heif-enc -q 90 {png32} -o {out} >/dev/null", 32, 3, "heif-convert {out} {ref} >/dev/null"},
    {"rgb10.heic", "heif-enc -b 10 -q 90 {png48} -o {out} >/dev/null", 48, 3,
     "heif-convert {out} {ref} >/dev/null"},
    {"rgba10.heic", "heif-enc -b 10 -q 90 {png64} -o {out} >/dev/null", 64, 3,
     "heif-convert {out} {ref} >/dev/null"},
    {"magick.heic", "{im} -alpha off -depth 8 -quality 90 {out}", 24, 3,
     "heif-convert {out} {ref} >/dev/null"},
    {"rgb.avif", "avifenc -s 8 {png24} {out} >/dev/null", 24, 3, "avifdec {out} {ref} >/dev/null"},
    {"rgba.avif", "avifenc -s 8 {png32} {out} >/dev/null", 32, 3, "avifdec {out} {ref} >/dev/null"},
    {"rgb12.avif", "avifenc -s 8 -d 12 {png48} {out} >/dev/null", 48, 3,
     "avifdec -d 16 {out} {ref} >/dev/null"},
    {"rgba10.avif", "avifenc -s 8 -d 10 {png64} {out} >/dev/null", 64, 3,
     "avifdec -d 16 {out} {ref} >/dev/null"},
    {"lossless.avif", "avifenc -s 8 -l {png24} {out} >/dev/null", 24, 0, "avifdec {out} {ref} >/dev/null"},
    // JPEG XL, from cjxl, read back by djxl
    {"lossless.jxl", "cjxl {png24} {out} -d 0 --quiet", 24, 0, "djxl {out} {ref} --quiet"},
    {"lossy.jxl", "cjxl {png24} {out} -d 1 --quiet", 24, 1, "djxl {out} {ref} --quiet"},
    {"grey.jxl", "cjxl {pgm} {out} -d 0 --quiet", 8, 0, "djxl {out} {ref} --quiet"},
    {"rgba.jxl", "cjxl {png32} {out} -d 0 --quiet", 32, 0, "djxl {out} {ref} --quiet"},
    {"rgb16.jxl", "cjxl {png48} {out} -d 0 --quiet", 48, 0, "djxl {out} {ref} --quiet"},
    // cjxl 0.7 keeps the alpha of a 16-bit PNG at 8 bits (jxlinfo -v says
    // so), and djxl 0.7 then writes no file ("Alpha bit depth does not
    // match"): the picture is held against cjxl's input, alpha within a unit.
    {"rgba16.jxl", "cjxl {png64} {out} -d 0 --quiet", 64, 1, "cp {png64} {ref}"},
};

std::string expand(std::string cmd, const TempDir &dir, const std::string &out, const std::string &ref = "") {
    const std::string im = kMagick + " -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                           " -depth 16 -endian MSB rgba:" + dir.path("src.rgba");
    for (auto [key, value] : {std::pair<std::string, std::string>{"{im}", im},
                              {"{pil}", "/usr/bin/python3 -c \"from PIL import Image; Image"},
                              {"{ppm}", dir.path("src.ppm")},
                              {"{pgm}", dir.path("src.pgm")},
                              {"{png24}", dir.path("src24.png")},
                              {"{png32}", dir.path("src32.png")},
                              {"{png48}", dir.path("src48.png")},
                              {"{png64}", dir.path("src64.png")},
                              {"{out}", out},
                              {"{ref}", ref}}) {
        for (std::size_t at; (at = cmd.find(key)) != std::string::npos;)
            cmd.replace(at, key.size(), value);
    }
    return cmd;
}

unsigned read_bit(int bpp) {
    switch (bpp) {
    case 1:
        return PXK_READ_1;
    case 4:
        return PXK_READ_4;
    case 8:
        return PXK_READ_8;
    case 24:
        return PXK_READ_24;
    case 32:
        return PXK_READ_32;
    case 48:
        return PXK_READ_48;
    case 64:
        return PXK_READ_64;
    default:
        return 0;
    }
}

TEST(pxk_oracle, FilesOtherProgramsMakeDecodeAsImageMagickDecodesThem) {
    TempDir dir;
    write_source(dir);
    // The depths each type delivered, to hold against its read flags.
    std::vector<unsigned> seen(16, 0);
    for (const MadeFile &m : kMade) {
        if (!has_type_for(m.name))
            continue; // a type this build was made without
        SCOPED_TRACE(m.name);
        const std::string out = dir.path(m.name);
        run(expand(m.command, dir, out));
        const Picture ours = decode(out);
        ASSERT_EQ(ours.rc, 0) << Pxk_err(ours.rc);
        EXPECT_EQ(ours.bpp(), m.bpp);
        EXPECT_EQ(ours.width(), kW);
        EXPECT_EQ(ours.height(), kH);
        std::string oracle = out;
        if (m.reference != nullptr) {
            oracle = out + ".ref.png";
            run(expand(m.reference, dir, out, oracle));
        }
        EXPECT_LE(max_difference(canonical(ours), magick_rgba(oracle)), m.tolerance);
        int type = -1;
        ASSERT_EQ(Pxk_guess_filetype(out.c_str(), &type), 0);
        seen[static_cast<std::size_t>(type)] |= read_bit(ours.bpp());
    }
    // The flags tell the truth: every depth a type claims to read came out
    // of some file above, and no other.
    int n = 0;
    Pxk_query_n_filetypes(&n);
    constexpr unsigned kReadMask =
        PXK_READ_1 | PXK_READ_4 | PXK_READ_8 | PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64;
    for (int i = 0; i < n; ++i) {
        FileTypeInfo info{};
        ASSERT_EQ(Pxk_query_filetype(i, &info), 0);
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], info.flags & kReadMask) << info.shortname;
    }
}

struct Written {
    const char *name;
    int bpp;
    bool grey;
    const char *options;
    int tolerance;
    const char *reference = nullptr; // as in MadeFile: {out} to {ref}
};

const Written kWritten[] = {
    {"1.bmp", 1, true, "", 0},
    {"4.bmp", 4, false, "", 0},
    {"8.bmp", 8, false, "", 0},
    {"24.bmp", 24, false, "", 0},
    {"32.bmp", 32, false, "", 0},
    {"1.png", 1, false, "", 0},
    {"4.png", 4, false, "", 0},
    {"8.png", 8, false, "", 0},
    {"24.png", 24, false, "", 0},
    {"32.png", 32, false, "", 0},
    {"48.png", 48, false, "", 0},
    {"64.png", 64, false, "", 0},
    {"1.tif", 1, false, "", 0},
    {"4.tif", 4, false, "", 0},
    {"8.tif", 8, false, "", 0},
    {"24.tif", 24, false, "", 0},
    {"32.tif", 32, false, "", 0},
    {"48.tif", 48, false, "", 0},
    {"64.tif", 64, false, "", 0},
    {"lzw.tif", 24, false, "compression=lzw", 0},
    {"zip.tif", 48, false, "compression=deflate", 0},
    {"pb.tif", 8, false, "compression=packbits", 0},
    {"1.gif", 1, false, "", 0},
    {"4.gif", 4, false, "", 0},
    {"8.gif", 8, false, "", 0},
    {"1.pbm", 1, true, "", 0},
    {"8.pgm", 8, true, "", 0},
    {"8.ppm", 8, false, "", 0},
    {"24.ppm", 24, false, "", 0},
    {"48.ppm", 48, false, "", 0},
    {"24.jpg", 24, false, "quality=95", 8},
    {"8.jpg", 8, true, "quality=95", 40},
    {"24.webp", 24, false, "lossless=1", 0},
    {"32.webp", 32, false, "lossless=1", 0},
    {"24q.webp", 24, false, "quality=95", 12},
    {"8.tga", 8, false, "", 0, kPillowRef},
    {"8grey.tga", 8, true, "", 0, kPillowRef},
    {"24.tga", 24, false, "", 0, kPillowRef},
    {"32.tga", 32, false, "", 0, kPillowRef},
    {"1.pam", 1, true, "", 0},
    {"8.pam", 8, false, "", 0},
    {"8grey.pam", 8, true, "", 0},
    {"24.pam", 24, false, "", 0},
    {"32.pam", 32, false, "", 0},
    {"48.pam", 48, false, "", 0},
    {"64.pam", 64, false, "", 0},
    {"24.heic", 24, false, "lossless=yes", 1, "heif-convert {out} {ref} >/dev/null"},
    {"32.heic", 32, false, "lossless=yes", 1, "heif-convert {out} {ref} >/dev/null"},
    {"48.heic", 48, false, "lossless=yes", 1, "heif-convert {out} {ref} >/dev/null"},
    {"24q.heic", 24, false, "quality=95", 12, "heif-convert {out} {ref} >/dev/null"},
    {"24.avif", 24, false, "lossless=yes", 1, "avifdec {out} {ref} >/dev/null"},
    {"32.avif", 32, false, "lossless=yes", 1, "avifdec {out} {ref} >/dev/null"},
    {"64.avif", 64, false, "lossless=yes", 1, "avifdec -d 16 {out} {ref} >/dev/null"},
    {"24q.avif", 24, false, "quality=95", 12, "avifdec {out} {ref} >/dev/null"},
    {"8.jxl", 8, true, "lossless=yes", 0, "djxl {out} {ref} --quiet"},
    {"24.jxl", 24, false, "lossless=yes", 0, "djxl {out} {ref} --quiet"},
    {"32.jxl", 32, false, "lossless=yes", 0, "djxl {out} {ref} --quiet"},
    {"48.jxl", 48, false, "lossless=yes", 0, "djxl {out} {ref} --quiet"},
    {"64.jxl", 64, false, "lossless=yes", 0, "djxl {out} {ref} --quiet"},
    {"24q.jxl", 24, false, "quality=95", 16, "djxl {out} {ref} --quiet"},
};

TEST(pxk_oracle, FilesWeWriteDecodeInImageMagickToOurPixels) {
    TempDir dir;
    for (const Written &w : kWritten) {
        if (!has_type_for(w.name))
            continue;
        SCOPED_TRACE(w.name);
        const Picture src = synthetic(37, 23, w.bpp, w.grey);
        const std::string out = dir.path(w.name);
        ASSERT_EQ(encode(out, src, w.options), 0);
        std::string oracle = out;
        if (w.reference != nullptr) {
            oracle = out + ".ref.png";
            run(expand(w.reference, dir, out, oracle));
        }
        EXPECT_LE(max_difference(magick_rgba(oracle), canonical(src)), w.tolerance);
    }
}

// Large pictures go out in bands of rows: for each depth the PNM writer
// serves, a size that takes several bands and a short last one, read back
// by ImageMagick.
TEST(pxk_oracle, PnmFilesWrittenInBandsDecodeInImageMagick) {
    TempDir dir;
    struct Case {
        const char *name;
        int width, height, bpp;
        bool grey;
        bool reversed; // a grey palette that is not the identity ramp
    } cases[] = {
        {"bands.pbm", 4099, 1100, 1, true, false},  {"bands.pgm", 2051, 700, 8, true, false},
        {"reversed.pgm", 2051, 700, 8, true, true}, {"palette.ppm", 1001, 700, 8, false, false},
        {"bands.ppm", 2051, 700, 24, false, false}, {"bands48.ppm", 1001, 300, 48, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picture src = synthetic(c.width, c.height, c.bpp, c.grey);
        if (c.reversed) {
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<std::uint8_t>(255 - i);
                src.palette.entries[i] = PaletteEntry{v, v, v};
            }
        }
        const std::string out = dir.path(c.name);
        ASSERT_EQ(encode(out, src), 0);
        EXPECT_EQ(max_difference(magick_rgba(out), canonical(src)), 0);
        // Readers ignore what follows the last row, so the length is
        // checked too: the header's tokens (three for PBM, four else), one
        // white space, then exactly the rows.
        const std::vector<std::uint8_t> file = read_file(out);
        const int tokens = c.bpp == 1 ? 3 : 4;
        std::size_t at = 0;
        for (int t = 0; t < tokens; ++t) {
            while (at < file.size() && std::isspace(file[at]) != 0)
                ++at;
            while (at < file.size() && std::isspace(file[at]) == 0)
                ++at;
        }
        const std::size_t row = c.bpp == 1    ? (static_cast<std::size_t>(c.width) + 7) / 8
                                : c.grey      ? static_cast<std::size_t>(c.width)
                                : c.bpp == 48 ? 6 * static_cast<std::size_t>(c.width)
                                              : 3 * static_cast<std::size_t>(c.width);
        EXPECT_EQ(file.size(), at + 1 + row * static_cast<std::size_t>(c.height));
    }
}

// Several images in one file: the count, and each image by index.
TEST(pxk_oracle, PagesAndFramesByIndex) {
    TempDir dir;
    write_source(dir);
    const std::string src = dir.path("src.ppm");
    struct Case {
        const char *name;
        const char *extra;
    } cases[] = {{"pages.tif", ""}, {"frames.gif", "-colors 64"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path(c.name);
        run(kMagick + " " + src + " '(' " + src + " -negate ')' '(' " + src + " -flop ')' '(' " + src +
            " -flip ')' " + c.extra + " " + out);
        const int h = Pxk_io_open(out.c_str(), PXK_MODE_READ);
        ASSERT_GE(h, 0);
        int type = -1, count = 0;
        ASSERT_EQ(Pxk_guess_filetype(out.c_str(), &type), 0);
        ASSERT_EQ(pxk_read_imgcount(out.c_str(), h, type, &count), 0);
        Pxk_io_close(h);
        EXPECT_EQ(count, 4);
        for (int i = 0; i < 4; ++i) {
            const Picture p = decode(out, "index=" + std::to_string(i));
            ASSERT_EQ(p.rc, 0) << i;
            EXPECT_EQ(max_difference(canonical(p), magick_rgba(out, i)), 0) << i;
        }
        EXPECT_EQ(decode(out, "index=4").rc, PXK_ERR_INDEX);
    }
    // Single-image types count one.
    const std::string png = dir.path("one.png");
    ASSERT_EQ(encode(png, synthetic(3, 3, 24)), 0);
    const int h = Pxk_io_open(png.c_str(), PXK_MODE_READ);
    int count = 0;
    EXPECT_EQ(pxk_read_imgcount(png.c_str(), h, type_index("PNG"), &count), 0);
    EXPECT_EQ(count, 1);
    Pxk_io_close(h);
}

} // namespace

namespace {

void put32le(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BMP variants ImageMagick reads but does not write: top-down rows and
// RLE4. Built by hand, then compared with ImageMagick's reading.
TEST(pxk_oracle, TopDownAndRle4Bitmaps) {
    TempDir dir;
    // Top-down: an ordinary 24-bit file with its rows reversed and the
    // height negated.
    const Picture src = synthetic(7, 5, 24);
    ASSERT_EQ(encode(dir.path("up.bmp"), src), 0);
    std::vector<std::uint8_t> b = read_file(dir.path("up.bmp"));
    const std::size_t offset = b[10], stride = static_cast<std::size_t>(pxk_row_stride(7, 24));
    std::vector<std::uint8_t> flipped(b.begin(), b.begin() + static_cast<long>(offset));
    for (int y = 4; y >= 0; --y)
        flipped.insert(flipped.end(),
                       b.begin() + static_cast<long>(offset + static_cast<std::size_t>(y) * stride),
                       b.begin() + static_cast<long>(offset + static_cast<std::size_t>(y + 1) * stride));
    put32le(flipped, 22, static_cast<std::uint32_t>(-5));
    write_file(dir.path("down.bmp"), flipped);
    const Picture down = decode(dir.path("down.bmp"));
    ASSERT_EQ(down.rc, 0);
    EXPECT_EQ(down.data, src.data);
    EXPECT_EQ(max_difference(canonical(down), magick_rgba(dir.path("down.bmp"))), 0);

    // RLE4, 5 x 3 pixels: an encoded run, an absolute run, a delta and the
    // end of the bitmap before the last row.
    std::vector<std::uint8_t> rle(14 + 40 + 64, 0);
    rle[0] = 'B';
    rle[1] = 'M';
    put32le(rle, 10, 14 + 40 + 64);
    put32le(rle, 14, 40);
    put32le(rle, 18, 5);
    put32le(rle, 22, 3);
    rle[26] = 1;
    rle[28] = 4;
    put32le(rle, 30, 2); // BI_RLE4
    put32le(rle, 46, 16);
    for (int i = 0; i < 16; ++i) { // blue, green, red, reserved
        rle[54 + 4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 16);
        rle[55 + 4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i * 8);
        rle[56 + 4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 5);
    }
    const std::uint8_t data[] = {
        0x05, 0x12,                         // bottom row: 1 2 1 2 1
        0x00, 0x00,                         // end of line
        0x00, 0x05, 0x34, 0x56, 0x70, 0x00, // absolute: 3 4 5 6 7, padded to 16 bits
        0x00, 0x00,                         // end of line
        0x00, 0x02, 0x02, 0x00,             // delta: two right, same row
        0x03, 0x9A,                         // 9 A 9
        0x00, 0x01,                         // end of bitmap
    };
    rle.insert(rle.end(), std::begin(data), std::end(data));
    put32le(rle, 2, static_cast<std::uint32_t>(rle.size()));
    put32le(rle, 34, sizeof data);
    write_file(dir.path("rle4.bmp"), rle);
    const Picture p = decode(dir.path("rle4.bmp"));
    ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
    EXPECT_EQ(p.bpp(), 4);
    EXPECT_EQ(p.data,
              (std::vector<std::uint8_t>{0x12, 0x12, 0x10, 0, 0x34, 0x56, 0x70, 0, 0x00, 0x9A, 0x90, 0}));
    EXPECT_EQ(max_difference(canonical(p), magick_rgba(dir.path("rle4.bmp"))), 0);
}

// The raw variants read straight from the file, in sizes that take several
// bands and more rows than one read call may carry, and the files they
// leave to the whole-file reader (a header longer than what they keep of
// the file, a maximum that needs scaling, run-length TGA), all as
// ImageMagick reads them; TGA as Pillow reads it, since ImageMagick 6
// reads TGA rows in the wrong order. The gradient runs from navy at the
// top to orange at the bottom: a picture turned upside down or with red
// and blue swapped is far off.
TEST(pxk_oracle, RawFilesReadStraightIntoTheBuffer) {
    TempDir dir;
    const std::string grad = kMagick + " -size {size} gradient:navy-orange -attenuate 2 +noise Uniform ";
    const std::string pil = "/usr/bin/python3 -c \"from PIL import Image; a = Image.open('{png}'); ";
    struct Case {
        const char *name;
        const char *size;
        const char *make; // ImageMagick options and output prefix, or Pillow's steps from `a`
        int bpp;
        bool pillow = false; // made from a PNG by Pillow, and read back by Pillow
    } cases[] = {
        {"tall.pgm", "101x3000", "-colorspace Gray -depth 8", 8},
        {"wide.ppm", "2051x700", "-depth 8", 24},
        {"odd.ppm", "333x2100", "-depth 8", 24},
        {"bits.pbm", "13x1500", "-monochrome", 1},
        {"scaled.pgm", "77x50", "-colorspace Gray -depth 8 -define pgm:maxval=200", 8},
        {"odd.bmp", "333x1100", "-type TrueColor BMP3:", 24},
        {"grey.bmp", "35x1200", "-type Palette -colors 200 BMP3:", 8},
        {"bits.bmp", "37x1300", "-monochrome -type Bilevel BMP3:", 1},
        {"rgb.pam", "2051x700", "-alpha off -depth 8", 24},
        {"rgba.pam", "333x2100", "-alpha set -channel A -fx 'i/w' +channel -depth 8", 32},
        {"grey.pam", "101x3000", "-alpha off -colorspace Gray -depth 8", 8},
        {"greyalpha.pam", "333x1100", "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel -depth 8", 32},
        {"deep.pam", "333x700", "-alpha off -depth 16", 48},
        {"bottom.tga", "2051x700", "a.save('{out}')", 24, true},
        {"top.tga", "333x2100", "a.save('{out}', orientation=1)", 24, true},
        {"alpha.tga", "333x1100", "a.putalpha(a.convert('L').transpose(Image.FLIP_LEFT_RIGHT)); a.save('{out}')",
         32, true},
        {"alpha-top.tga", "333x1100",
         "a.putalpha(a.convert('L').transpose(Image.FLIP_LEFT_RIGHT)); a.save('{out}', orientation=1)", 32, true},
        {"grey.tga", "101x3000", "a.convert('L').save('{out}', orientation=1)", 8, true},
        {"mapped.tga", "331x1100", "a.quantize(200).save('{out}')", 8, true},
        {"rle.tga", "333x1100", "a.save('{out}', rle=True)", 24, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = grad;
        command.replace(command.find("{size}"), 6, c.size);
        const std::string make = c.make;
        const std::string out = dir.path(c.name);
        std::string oracle = out;
        if (c.pillow) {
            // Pillow's steps on the picture in `from`, saving to `to`.
            auto pillow = [&](const std::string &from, std::string steps, const std::string &to) {
                steps = pil + steps + "\"";
                steps.replace(steps.find("{png}"), 5, from);
                steps.replace(steps.find("{out}"), 5, to);
                run(steps);
            };
            const std::string png = dir.path("pillow-source.png");
            run(command + "-alpha off -depth 8 " + png);
            pillow(png, make, out);
            oracle = out + ".ref.png";
            pillow(out, "a.convert('RGBA').save('{out}')", oracle);
        } else {
            const bool prefixed = make.back() == ':';
            run(command + make + (prefixed ? "" : " ") + out);
        }
        const Picture p = decode(out);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(p.bpp(), c.bpp);
        EXPECT_EQ(max_difference(canonical(p), magick_rgba(oracle)), 0);
    }
    // A comment longer than the first bytes a direct reader keeps: the
    // header is found in the whole file.
    const Picture src = synthetic(31, 17, 24);
    ASSERT_EQ(encode(dir.path("plain.ppm"), src), 0);
    std::vector<std::uint8_t> b = read_file(dir.path("plain.ppm"));
    std::vector<std::uint8_t> commented(b.begin(), b.begin() + 3); // "P6\n"
    commented.push_back('#');
    commented.insert(commented.end(), 100000, 'c');
    commented.push_back('\n');
    commented.insert(commented.end(), b.begin() + 3, b.end());
    write_file(dir.path("commented.ppm"), commented);
    const Picture p = decode(dir.path("commented.ppm"));
    ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
    EXPECT_EQ(p.data, src.data);
    EXPECT_EQ(max_difference(canonical(p), magick_rgba(dir.path("commented.ppm"))), 0);
}

} // namespace

namespace {

// Photographs from real cameras and the programs around them (Exif,
// MakerNotes, ICC profiles, progressive scans, odd segment orders) decode
// exactly as ImageMagick decodes them. The big ones are left out to keep
// the suite fast.
TEST(pxk_oracle, CameraSamplesDecodeAsImageMagickDecodesThem) {
    // The environment names the folder; the build's default stands in when
    // a runner does not pass it on.
    const char *env = std::getenv("SAMPLES_DIR");
    const std::string samples = env != nullptr ? env : PXK_SAMPLES_DEFAULT;
    if (!std::filesystem::is_directory(samples))
        GTEST_SKIP() << "skipped: no samples in " << samples;
    int checked = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(samples)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || entry.file_size() > (1200u << 10) ||
            (ext != ".jpg" && ext != ".jpeg" && ext != ".tif" && ext != ".tiff"))
            continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const Picture p = decode(path);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        EXPECT_EQ(max_difference(canonical(p), magick_rgba(path)), 0);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
