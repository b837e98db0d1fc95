// Hostile files: truncated, with bytes changed, with giant dimensions or
// palette indices beyond the palette. Each must give a clear error code (or
// a sound picture), never a crash, a hang or a huge allocation; the
// sanitizer build turns any memory fault here into a failure.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

using namespace pxk_test;

namespace {

constexpr std::size_t kMaxTestData = 64u << 20;

bool is_code(int rc) {
    return rc >= 0 && rc <= PXK_ERR_SEQUENCE;
}

// Files of every type we read, at a palette and a colour depth, made by us
// and by ImageMagick (which lays out files differently: tiles, RLE,
// progressive scans, interlacing).
std::vector<std::string> sample_files(const TempDir &dir) {
    std::vector<std::string> files;
    for (const char *name : {"a.bmp", "a.png", "a.tif", "a.gif", "a.pgm", "a.jpg"}) {
        const std::string f = dir.path(std::string("p8_") + name);
        EXPECT_EQ(encode(f, synthetic(29, 17, 8, true)), 0) << f;
        files.push_back(f);
    }
    for (const char *name : {"a.tga", "a.pam"}) {
        const std::string f = dir.path(std::string("p8_") + name);
        EXPECT_EQ(encode(f, synthetic(29, 17, 8, true)), 0) << f;
        files.push_back(f);
    }
    for (const char *name : {"a.bmp", "a.png", "a.tif", "a.ppm", "a.jpg", "a.webp", "a.tga", "a.pam",
                             "a.heic", "a.avif", "a.jxl"}) {
        if (!has_type_for(name))
            continue;
        const std::string f = dir.path(std::string("c24_") + name);
        EXPECT_EQ(encode(f, synthetic(29, 17, 24)), 0) << f;
        files.push_back(f);
    }
    for (const char *name : {"a.pam", "a.heic", "a.jxl"}) {
        if (!has_type_for(name))
            continue;
        const std::string f = dir.path(std::string("c64_") + name);
        EXPECT_EQ(encode(f, synthetic(29, 17, 64), "lossless=yes"), 0) << f;
        files.push_back(f);
    }
    const std::string src = kMagick + " -size 29x17 gradient:red-blue -alpha off ";
    const std::pair<const char *, const char *> made[] = {
        {"rle.bmp", "-type Palette -compress RLE BMP3:"},
        {"tiled.tif", "-define tiff:tile-geometry=16x16 "},
        {"planar.tif", "-interlace Plane -compress LZW -define tiff:rows-per-strip=5 "},
        {"jpeg.tif", "-compress JPEG "},
        {"prog.jpg", "-interlace JPEG "},
        {"inter.png", "-interlace PNG "},
        {"inter.gif", "-interlace GIF "},
        {"plain.ppm", "-compress none "},
        {"lossy.webp", "-quality 50 "},
        {"rle.tga", "-compress RLE "},
        {"raw.tga", ""},
        {"alpha.avif", "-alpha set -channel A -evaluate set 50% +channel "},
    };
    for (const auto &[name, args] : made) {
        if (!has_type_for(name))
            continue;
        const std::string f = dir.path(std::string("im_") + name);
        run(src + args + f);
        files.push_back(f);
    }
    // An animation of sub-frames blended over the canvas, and a JPEG XL of
    // the container format with a JPEG inside.
    const std::string frames = dir.path("im_frames.gif");
    run(kMagick + " -size 29x17 xc:red '(' -size 29x17 xc:none -fill blue -draw 'rectangle 3,3 12,9' ')' " +
        frames);
    files.push_back(dir.path("im_anim.webp"));
    run("gif2webp -quiet -mixed '" + frames + "' -o '" + files.back() + "'");
    if (has_type_for("a.jxl")) {
        files.push_back(dir.path("im_jpeg.jxl"));
        run("cjxl '" + dir.path("c24_a.jpg") + "' '" + files.back() + "' --quiet 2>/dev/null");
    }
    return files;
}

TEST(pxk_hostile, TruncatedFilesFailCleanly) {
    TempDir dir;
    for (const std::string &file : sample_files(dir)) {
        const std::vector<std::uint8_t> whole = read_file(file);
        ASSERT_GT(whole.size(), 40u) << file;
        const Picture full = decode(file);
        ASSERT_EQ(full.rc, 0) << file;
        const std::string ext = file.substr(file.rfind('.'));
        const std::string cut_path = dir.path("cut" + ext);
        std::vector<std::size_t> cuts;
        for (std::size_t n = 0; n < 40; ++n)
            cuts.push_back(n);
        for (std::size_t n = 40; n < whole.size(); n += std::max<std::size_t>(1, whole.size() / 60))
            cuts.push_back(n);
        for (std::size_t n = whole.size() - 20; n < whole.size(); ++n)
            cuts.push_back(n);
        for (const std::size_t n : cuts) {
            write_file(cut_path,
                       std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
            const Picture p = decode(cut_path, "", -1, kMaxTestData);
            EXPECT_TRUE(is_code(p.rc)) << file << " cut at " << n << ": " << p.rc;
            // Only our own files end right after the pixel data (ImageMagick
            // may add chunks or markers behind it); losing more than a
            // trailer of ours must be noticed.
            const bool ours = file.find("/im_") == std::string::npos;
            const std::size_t trailer = ext == ".tga" ? 26 : 16; // TGA 2.0's footer
            if (ours && n + trailer < whole.size()) {
                EXPECT_NE(p.rc, 0) << file << " cut at " << n;
            }
        }
    }
}

TEST(pxk_hostile, ChangedBytesNeverCrash) {
    TempDir dir;
    std::mt19937 rng(20261220);
    int failures = 0, successes = 0;
    for (const std::string &file : sample_files(dir)) {
        const std::vector<std::uint8_t> whole = read_file(file);
        const std::string ext = file.substr(file.rfind('.'));
        const std::string bad = dir.path("bad" + ext);
        for (int round = 0; round < 150; ++round) {
            std::vector<std::uint8_t> b = whole;
            const int changes = 1 + static_cast<int>(rng() % 8);
            for (int i = 0; i < changes; ++i) {
                // Headers are where the damage matters most: aim half the
                // changes at the first 64 bytes.
                const std::size_t limit = (rng() % 2 != 0) ? std::min<std::size_t>(64, b.size()) : b.size();
                b[rng() % limit] = static_cast<std::uint8_t>(rng());
            }
            write_file(bad, b);
            const Picture p = decode(bad, "", -1, kMaxTestData);
            ASSERT_TRUE(is_code(p.rc)) << file << " round " << round;
            (p.rc == 0 ? successes : failures)++;
        }
    }
    // Not a vacuous run: damage was both detected and survived.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

void put_le(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> bmp_header(std::int32_t w, std::int32_t h, int bpp, std::uint32_t colours = 0) {
    std::vector<std::uint8_t> b(54 + 4 * colours, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 10, static_cast<std::uint32_t>(b.size()), 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, static_cast<std::uint32_t>(w), 4);
    put_le(b, 22, static_cast<std::uint32_t>(h), 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, static_cast<std::uint32_t>(bpp), 2);
    put_le(b, 46, colours, 4);
    return b;
}

std::vector<std::uint8_t> text(const std::string &s) {
    return {s.begin(), s.end()};
}

// A file of ours with its dimensions overwritten in place.
std::vector<std::uint8_t> patched(const TempDir &dir, const char *name, int bpp,
                                  void (*patch)(std::vector<std::uint8_t> &)) {
    const std::string f = dir.path(name);
    EXPECT_EQ(encode(f, synthetic(8, 8, bpp)), 0);
    std::vector<std::uint8_t> b = read_file(f);
    patch(b);
    return b;
}

// A PNG of ours whose header claims other dimensions, with its CRC
// mended so that libpng gets as far as the size checks.
std::vector<std::uint8_t> png_claiming(const TempDir &dir, std::uint32_t w, std::uint32_t h) {
    const std::string f = dir.path("p.png");
    EXPECT_EQ(encode(f, synthetic(8, 8, 64)), 0);
    std::vector<std::uint8_t> b = read_file(f);
    // IHDR data at 16: width, height big-endian; then the CRC at 29.
    for (int i = 0; i < 4; ++i) {
        b[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        b[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        b[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return b;
}

void jpeg_dims(std::vector<std::uint8_t> &b, unsigned w, unsigned h) {
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = static_cast<std::uint8_t>(h >> 8);
            b[i + 6] = static_cast<std::uint8_t>(h);
            b[i + 7] = static_cast<std::uint8_t>(w >> 8);
            b[i + 8] = static_cast<std::uint8_t>(w);
            return;
        }
    ADD_FAILURE() << "no SOF0";
}

// Walk the first directory of a TIFF of ours (little-endian, as libtiff
// writes on this host) and set width, length and rows per strip.
void tiff_dims(std::vector<std::uint8_t> &b, unsigned w, unsigned h) {
    const std::size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::size_t>(b[7]) << 24;
    const std::size_t n = b[ifd] | b[ifd + 1] << 8;
    for (std::size_t e = 0; e < n; ++e) {
        const std::size_t at = ifd + 2 + 12 * e;
        const unsigned tag = b[at] | b[at + 1] << 8;
        if (tag == 256 || tag == 257 || tag == 278) {
            put_le(b, at + 2, 4, 2); // LONG
            put_le(b, at + 8, tag == 256 ? w : h, 4);
        }
    }
}

std::vector<std::uint8_t> tga_claiming(int type, int w, int h, int depth) {
    std::vector<std::uint8_t> b(18 + 64, 0);
    b[2] = static_cast<std::uint8_t>(type);
    put_le(b, 12, static_cast<std::uint32_t>(w), 2);
    put_le(b, 14, static_cast<std::uint32_t>(h), 2);
    b[16] = static_cast<std::uint8_t>(depth);
    return b;
}

// The width and height of every ispe box (big-endian, after its version
// and flags).
void ispe_dims(std::vector<std::uint8_t> &b, std::uint32_t w, std::uint32_t h) {
    int found = 0;
    for (std::size_t i = 0; i + 16 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, "ispe", 4) != 0)
            continue;
        for (int k = 0; k < 4; ++k) {
            b[i + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
            b[i + 12 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
        }
        ++found;
    }
    EXPECT_GT(found, 0) << "no ispe";
}

// A codestream signature, a size header for side x side (not the small
// form: ysize as 1 + u(30), ratio 1 for a square) and default metadata.
std::vector<std::uint8_t> jxl_claiming(std::uint32_t side) {
    std::vector<std::uint8_t> b = {0xFF, 0x0A};
    std::uint64_t bits = 0;
    int n = 0;
    auto put = [&](std::uint64_t v, int count) {
        bits |= v << n;
        n += count;
    };
    put(0, 1); // not small
    put(3, 2); // selector: 1 + u(30)
    put(side - 1, 30);
    put(1, 3); // ratio 1:1
    put(1, 1); // all_default metadata
    for (int i = 0; i < 6; ++i)
        b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    b.resize(b.size() + 8, 0);
    return b;
}

// An animation of gif2webp with its canvas (VP8X, 24-bit width - 1 and
// height - 1 at 24 and 27) enlarged.
std::vector<std::uint8_t> webp_canvas(const TempDir &dir, std::uint32_t w, std::uint32_t h) {
    const std::string gif = dir.path("a.gif"), webp = dir.path("a.webp");
    run(kMagick + " -size 8x8 xc:red xc:blue " + gif);
    run("gif2webp -quiet '" + gif + "' -o '" + webp + "'");
    std::vector<std::uint8_t> b = read_file(webp);
    EXPECT_EQ(std::memcmp(b.data() + 12, "VP8X", 4), 0);
    put_le(b, 24, w - 1, 3);
    put_le(b, 27, h - 1, 3);
    return b;
}

TEST(pxk_hostile, GiantDimensionsAreRefusedBeforeAnyAllocation) {
    TempDir dir;
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        int rc;
    };
    std::vector<Case> cases = {
        {"wide.bmp", bmp_header(70000, 10, 24), PXK_ERR_TOO_LARGE},
        {"huge.bmp", bmp_header(60000, 60000, 24), PXK_ERR_TOO_LARGE},
        {"minheight.bmp", bmp_header(10, INT32_MIN, 24), PXK_ERR_TOO_LARGE},
        {"zero.bmp", bmp_header(0, 10, 24), PXK_ERR_CORRUPT},
        {"negative.bmp", bmp_header(-5, 10, 24), PXK_ERR_CORRUPT},
        // 32768 x 21846 at 24 bpp is 2^31 + 98304 bytes: beyond signed 32 bits.
        {"over31.bmp", bmp_header(32768, 21846, 24), PXK_ERR_TOO_LARGE},
        // One row less fits, and then the missing pixel data is what fails.
        {"under31.bmp", bmp_header(32768, 21845, 24), PXK_ERR_TRUNCATED},
        {"tall.bmp", bmp_header(30000, 30000, 8, 256), PXK_ERR_TRUNCATED},
        {"huge.ppm", text("P6 100000 100000 255\n"), PXK_ERR_TOO_LARGE},
        {"over31.ppm", text("P6 50000 50000 255\n"), PXK_ERR_TOO_LARGE},
        {"digits.pgm", text("P5 99999999999999999999 1 255\n"), PXK_ERR_CORRUPT},
        {"short.pgm", text("P5 30000 30000 255\n\x01\x02"), PXK_ERR_TRUNCATED},
        {"maxval.pgm", text("P5 1 1 70000\n\x01"), PXK_ERR_CORRUPT},
        // Plain samples need a byte or two each: these hold a handful.
        {"plain.ppm", text("P3 30000 20000 255\n1 2 3\n"), PXK_ERR_TRUNCATED},
        {"plain.pbm", text("P1 60000 30000\n0101"), PXK_ERR_TRUNCATED},
        {"huge.gif",
         patched(dir, "g.gif", 8,
                 [](std::vector<std::uint8_t> &b) {
                     put_le(b, 6, 65535, 2);
                     put_le(b, 8, 65535, 2);
                 }),
         PXK_ERR_TOO_LARGE},
        {"huge.jpg",
         patched(dir, "j.jpg", 24, [](std::vector<std::uint8_t> &b) { jpeg_dims(b, 65000, 65000); }),
         PXK_ERR_TOO_LARGE},
        // Within the limits, but more 8x8 blocks than the small file has bits.
        {"implausible.jpg",
         patched(dir, "j.jpg", 24, [](std::vector<std::uint8_t> &b) { jpeg_dims(b, 20000, 20000); }),
         PXK_ERR_TRUNCATED},
        {"huge.png", png_claiming(dir, 40000, 20000), PXK_ERR_TOO_LARGE},
        {"vast.png", png_claiming(dir, 0x7FFFFFFF, 0x7FFFFFFF), PXK_ERR_TOO_LARGE},
        // Deflate cannot expand 400 bytes into 512 MB.
        {"implausible.png", png_claiming(dir, 8000, 8000), PXK_ERR_TRUNCATED},
        {"huge.tif",
         patched(dir, "t.tif", 24, [](std::vector<std::uint8_t> &b) { tiff_dims(b, 60000, 60000); }),
         PXK_ERR_TOO_LARGE},
        // Within the limits, but far more samples than the small file holds.
        {"implausible.tif",
         patched(dir, "t.tif", 24, [](std::vector<std::uint8_t> &b) { tiff_dims(b, 30000, 20000); }),
         PXK_ERR_TRUNCATED},
        // TGA: no signature, so only the header's own limits and the data it
        // must be followed by.
        {"huge.tga", tga_claiming(2, 60000, 60000, 24), PXK_ERR_TOO_LARGE},
        {"implausible.tga", tga_claiming(3, 20000, 20000, 8), PXK_ERR_TRUNCATED},
        // Run-length packets hold at most 128 pixels.
        {"implausible-rle.tga", tga_claiming(11, 20000, 20000, 8), PXK_ERR_TRUNCATED},
        {"huge.pam", text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
         PXK_ERR_TOO_LARGE},
        {"implausible.pam", text("P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 4\nMAXVAL 255\nENDHDR\nabcd"),
         PXK_ERR_TRUNCATED},
        {"digits.pam", text("P7\nWIDTH 99999999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n"),
         PXK_ERR_CORRUPT},
        {"noend.pam", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), PXK_ERR_TRUNCATED},
        // An animation's canvas far beyond what its frames can cover.
        {"implausible-anim.webp", webp_canvas(dir, 16000, 16000), PXK_ERR_TRUNCATED},
    };
    if (has_type_for("a.heic")) {
        // HEIF: the image's ispe property says how large it is.
        cases.push_back(
            {"huge.heic",
             patched(dir, "h.heic", 24, [](std::vector<std::uint8_t> &b) { ispe_dims(b, 70000, 70000); }),
             PXK_ERR_TOO_LARGE});
        cases.push_back(
            {"implausible.heic",
             patched(dir, "h.heic", 24, [](std::vector<std::uint8_t> &b) { ispe_dims(b, 20000, 20000); }),
             PXK_ERR_TRUNCATED});
        cases.push_back(
            {"implausible.avif",
             patched(dir, "h.avif", 24, [](std::vector<std::uint8_t> &b) { ispe_dims(b, 20000, 20000); }),
             PXK_ERR_TRUNCATED});
    }
    if (has_type_for("a.jxl")) {
        // A bare JPEG XL codestream of nothing but its size header.
        cases.push_back({"huge.jxl", jxl_claiming(100000), PXK_ERR_TOO_LARGE});
        cases.push_back({"implausible.jxl", jxl_claiming(20000), PXK_ERR_TRUNCATED});
    }
    for (const Case &c : cases) {
        const std::string f = dir.path(c.name);
        write_file(f, c.bytes);
        const Picture p = decode(f, "", -1, 0); // never reads the pixel data
        EXPECT_EQ(p.rc, c.rc) << c.name << ": " << Pxk_err(p.rc);
    }
}

TEST(pxk_hostile, PaletteIndicesBeyondThePalette) {
    TempDir dir;
    // An 8-bit BMP with two colours whose pixels use index 200: the index is
    // kept, and the palette entries the file did not give read black.
    std::vector<std::uint8_t> bmp = bmp_header(3, 1, 8, 2);
    bmp[54] = 0x10;
    bmp[55] = 0x20;
    bmp[56] = 0x30;
    bmp.insert(bmp.end(), {0, 200, 1, 0});
    put_le(bmp, 10, 54 + 8, 4);
    write_file(dir.path("idx.bmp"), bmp);
    const Picture p = decode(dir.path("idx.bmp"));
    ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
    EXPECT_EQ(p.bpp(), 8);
    EXPECT_EQ(p.data[1], 200);
    EXPECT_EQ(p.palette.entries[0].red, 0x30);
    EXPECT_EQ(p.palette.entries[200].red, 0);

    // A 1x1 GIF with a two-colour table and 8-bit codes: the pixel is 200.
    // LZW codes of 9 bits, least significant first: clear (256), 200, end (257).
    const std::uint32_t codes = 256u | (200u << 9) | (257u << 18);
    std::vector<std::uint8_t> gif = {'G',
                                     'I',
                                     'F',
                                     '8',
                                     '9',
                                     'a',
                                     1,
                                     0,
                                     1,
                                     0,
                                     0x80,
                                     0,
                                     0,
                                     255,
                                     255,
                                     255,
                                     0,
                                     0,
                                     0, // table: white, black
                                     0x2C,
                                     0,
                                     0,
                                     0,
                                     0,
                                     1,
                                     0,
                                     1,
                                     0,
                                     0,
                                     8,
                                     4,
                                     static_cast<std::uint8_t>(codes),
                                     static_cast<std::uint8_t>(codes >> 8),
                                     static_cast<std::uint8_t>(codes >> 16),
                                     static_cast<std::uint8_t>(codes >> 24),
                                     0,
                                     0x3B};
    write_file(dir.path("idx.gif"), gif);
    const Picture g = decode(dir.path("idx.gif"));
    ASSERT_EQ(g.rc, 0) << Pxk_err(g.rc);
    EXPECT_EQ(g.bpp(), 1);
    EXPECT_EQ(g.data[0] & 0x80, 0); // index 0 in place of the missing 200
    // ImageMagick complains about the index but shows index 0 too.
    EXPECT_EQ(run(kMagick + " " + dir.path("idx.gif") + " -depth 8 rgb:- 2>/dev/null || true"),
              "\xff\xff\xff");
}

// A layout that libtiff's reader refuses is reported by the header call,
// not after the caller has allocated and asked for the pixels.
TEST(pxk_hostile, TiffLayoutsLibtiffCannotRenderFailAtTheHeader) {
    TempDir dir;
    const std::string f = dir.path("cmyk16.tif");
    run(kMagick + " -size 5x3 gradient:red-blue -colorspace CMYK -depth 16 " + f);
    const Picture p = decode(f);
    EXPECT_EQ(p.rc, PXK_ERR_UNSUPPORTED) << Pxk_err(p.rc);
    EXPECT_EQ(p.width(), 0); // the header call itself failed
}

// GIF frames may lie partly or wholly outside the logical screen: the
// screen is what is read, and only the frame's pixels on it are drawn.
TEST(pxk_hostile, GifFramesOutsideTheScreen) {
    TempDir dir;
    // A 4x2 screen, background index 0 (white); one frame of two pixels,
    // indices 1 and 2, at (left, top). LZW with 3-bit codes: clear (4), the
    // two indices, end (5).
    auto gif = [](unsigned left, unsigned top) {
        const std::uint32_t codes = 4u | (1u << 3) | (2u << 6) | (5u << 9);
        std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x81, 0, 0};
        b.insert(b.end(), {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}); // white, red, green, blue
        b.insert(b.end(),
                 {0x2C, static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(left >> 8),
                  static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(top >> 8), 2, 0, 1, 0, 0});
        b.insert(b.end(),
                 {2, 2, static_cast<std::uint8_t>(codes), static_cast<std::uint8_t>(codes >> 8), 0, 0x3B});
        return b;
    };
    struct Case {
        const char *name;
        unsigned left, top;
        const char *top_row; // palette indices of the screen's top row
    } cases[] = {
        {"inside.gif", 1, 0, "0120"},
        {"overhang.gif", 3, 0, "0001"},   // the second pixel falls off the right edge
        {"below.gif", 0, 2, "0000"},      // the frame starts under the screen
        {"far.gif", 60000, 60000, "0000"} // nowhere near it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path(c.name), gif(c.left, c.top));
        const Picture p = decode(dir.path(c.name));
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        ASSERT_EQ(p.width(), 4);
        ASSERT_EQ(p.height(), 2);
        ASSERT_EQ(p.bpp(), 4);
        const std::uint8_t *top_row = p.data.data() + pxk_row_stride(4, 4); // bottom row first
        std::string got;
        for (int x = 0; x < 4; ++x)
            got += static_cast<char>('0' + ((top_row[x / 2] >> (x % 2 ? 0 : 4)) & 15));
        EXPECT_EQ(got, c.top_row);
        EXPECT_EQ(p.data[0] | p.data[1], 0); // the bottom row stays background
    }
}

} // namespace

#ifdef PXK_HAVE_HEIF
// HEIF files whose decoding would take far more than the picture their
// ispe declares: an HEVC SPS in hvcC asking for 32768x24576 (refused at
// the header, before libde265 could allocate it), and a grid descriptor
// asking for a 65529x65535 canvas (refused as too large by the data call,
// before libheif allocates it). Each read stays small, measured in a child
// process, whose peak memory is its own.
TEST(pxk_hostile, HeifWhoseDecodingBeliesItsIspeIsRefusedBeforeDecoding) {
    struct {
        const char *file;
        int rc;
    } const table[] = {{"heif-sps-huge.heic", PXK_ERR_CORRUPT}, {"heif-grid-huge.heic", PXK_ERR_TOO_LARGE}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.file);
        const std::string path = std::string(PXK_FIXTURES_DIR) + "/" + row.file;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const Picture p = decode(path, "", -1, 64u << 20);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const long grown_kib = after.ru_maxrss - before.ru_maxrss;
            _exit(p.rc != row.rc ? 1 : grown_kib >= 64 * 1024 ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with the code expected; 2: grew by 64 MiB or more";
    }
    // A file of the same making with a true SPS reads as ever.
    TempDir dir;
    run(kMagick + " -size 9x6 gradient:red-blue " + dir.path("small.png"));
    run("heif-enc -q 50 " + dir.path("small.png") + " -o " + dir.path("small.heic") + " >/dev/null");
    const Picture good = decode(dir.path("small.heic"));
    EXPECT_EQ(good.rc, 0);
    EXPECT_EQ(good.width(), 9);
}
#endif
