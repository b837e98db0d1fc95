// Files from other projects' test suites (tests/pxk/fixtures, see its
// README) and files made by Pillow and ImageMagick in layouts that readers
// get wrong: each is read as an independent reader reads it, or refused at
// once with the code that says why.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace pxk_test;

namespace {

std::string fixture(const std::string &name) {
    return std::string(PXK_FIXTURES_DIR) + "/" + name;
}

// Pillow's reading of a file as canonical RGBA (16 bits a channel).
std::vector<std::uint16_t> pillow_rgba(const std::string &path, int frame = 0) {
    const std::string raw =
        run("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "im.seek(int(sys.argv[2])); sys.stdout.buffer.write(im.convert(\"RGBA\").tobytes())' '" +
            path + "' " + std::to_string(frame));
    std::vector<std::uint16_t> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[i]) * 257);
    return out;
}

// ImageMagick's reading at 8 bits a channel, scaled to 16.
std::vector<std::uint16_t> magick_rgba8(const std::string &path, int frame = 0) {
    const std::string raw =
        run(kMagick + " '" + path + "[" + std::to_string(frame) + "]' -depth 8 rgba:- 2>/dev/null");
    std::vector<std::uint16_t> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[i]) * 257);
    return out;
}

// magick8: ImageMagick's CIELab conversion lands on other values at 16
// bits than at 8 for colours outside sRGB (a red of 15.8 levels against
// 1); its 8-bit reading is the one that clips as sRGB does.
enum class Oracle { magick, magick8, pillow };

std::vector<std::uint16_t> oracle_rgba(Oracle o, const std::string &path, int frame = 0) {
    switch (o) {
    case Oracle::magick:
        return magick_rgba(path, frame);
    case Oracle::magick8:
        return magick_rgba8(path, frame);
    case Oracle::pillow:
        break;
    }
    return pillow_rgba(path, frame);
}

struct RealFile {
    const char *name;
    int frame;
    int bpp;       // the depth pxk gives it
    Oracle oracle; // the reader that gets it right (where the two differ)
    int tolerance; // in 8-bit levels, for rounding of colour conversions
};

// Where ImageMagick and Pillow disagree, the other one is wrong: ImageMagick
// reads old-style JPEG TIFF with shifted colours, and Pillow clips signed
// samples to 0 instead of offsetting them.
const RealFile kRealFiles[] = {
    {"ojpeg-tiled-zackthecat.tif", 0, 24, Oracle::pillow, 0},
    {"ojpeg-strips-smallliz.tif", 0, 24, Oracle::pillow, 0},
    {"gif-background-index.gif", 0, 4, Oracle::magick, 0},
    {"gif-background-index.gif", 1, 4, Oracle::magick, 0},
    {"tiff-signed-int16.tif", 0, 48, Oracle::magick, 1},
    {"tiff-cmyk-alpha.tiff", 0, 32, Oracle::magick, 1},
    // CIELab goes through lcms2, as Pillow's reading does; ImageMagick
    // takes it as relative to D65 and lands up to 52 levels away in blues.
    {"tiff-cielab.tif", 0, 24, Oracle::pillow, 1},
    {"tiff-rgb-4bit.tif", 0, 24, Oracle::magick, 0},
    {"tiff-palette-16bit.tif", 0, 24, Oracle::magick, 1},
    {"bmp-os2v2-16byte-header.bmp", 0, 8, Oracle::magick, 0},
};

TEST(pxk_real_world, FilesOfOtherTestSuitesReadAsAnIndependentReaderReadsThem) {
    for (const RealFile &f : kRealFiles) {
        SCOPED_TRACE(std::string(f.name) + " frame " + std::to_string(f.frame));
        const std::string path = fixture(f.name);
        const Picture pic = decode(path, "index=" + std::to_string(f.frame));
        ASSERT_EQ(pic.rc, 0) << Pxk_err(pic.rc);
        EXPECT_EQ(pic.bpp(), f.bpp);
        const auto want = oracle_rgba(f.oracle, path, f.frame);
        EXPECT_LE(max_difference(canonical(pic), want), f.tolerance);
    }
}

// The GIF screen is filled with the background colour and the frame drawn
// at its place; earlier frames are not composed in. The background is
// taken from the file's own header, the frame from ImageMagick.
TEST(pxk_real_world, GifFramesSmallerThanTheScreenAreDrawnOverTheBackground) {
    const std::string path = fixture("gif-undersized.gif");
    const std::vector<std::uint8_t> file = read_file(path);
    ASSERT_GT(file.size(), 13u);
    ASSERT_TRUE(file[10] & 0x80); // a global colour table
    const std::size_t bg = file[11];
    const std::uint16_t bg_rgb[3] = {static_cast<std::uint16_t>(file[13 + 3 * bg] * 257),
                                     static_cast<std::uint16_t>(file[14 + 3 * bg] * 257),
                                     static_cast<std::uint16_t>(file[15 + 3 * bg] * 257)};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Picture pic = decode(path, "index=" + std::to_string(frame));
        ASSERT_EQ(pic.rc, 0) << Pxk_err(pic.rc);
        const std::string geometry =
            run(kMagick + " '" + path + "[" + std::to_string(frame) + "]' -format '%w %h %X %Y' info:");
        int w = 0, h = 0, left = 0, top = 0;
        ASSERT_EQ(std::sscanf(geometry.c_str(), "%d %d %d %d", &w, &h, &left, &top), 4) << geometry;
        const auto own = magick_rgba(path, frame);
        ASSERT_EQ(own.size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::vector<std::uint16_t> want(static_cast<std::size_t>(pic.width()) * pic.height() * 4);
        for (int y = 0; y < pic.height(); ++y) {
            for (int x = 0; x < pic.width(); ++x) {
                std::uint16_t *px = want.data() + (static_cast<std::size_t>(y) * pic.width() + x) * 4;
                const bool inside = x >= left && x < left + w && y >= top && y < top + h;
                for (int c = 0; c < 3; ++c)
                    px[c] = inside ? own[(static_cast<std::size_t>(y - top) * w + (x - left)) * 4 + c]
                                   : bg_rgb[c];
                px[3] = 65535;
            }
        }
        EXPECT_EQ(max_difference(canonical(pic), want), 0);
    }
}

// Layouts common readers read that are made here by ImageMagick or Pillow.
TEST(pxk_real_world, LayoutsMadeByOtherProgramsAreRead) {
    TempDir dir;
    struct Made {
        const char *name;
        std::string command; // %s: the file to make
        int bpp;
        Oracle oracle;
    };
    const std::string im = kMagick + " -size 37x23 gradient:red-blue -alpha off ";
    const std::string pil = "/usr/bin/python3 -c 'import sys; from PIL import Image; ";
    const Made made[] = {
        {"planar10.tif", im + "-depth 10 -interlace Plane %s", 48, Oracle::magick},
        {"planar12.tif", im + "-depth 12 -interlace Plane -compress LZW %s", 48, Oracle::magick},
        {"planar14.tif", im + "-depth 14 -interlace Plane -compress Zip %s", 48, Oracle::magick},
        {"rgb2.tif", im + "-depth 2 %s", 24, Oracle::magick},
        {"grey-trns.png",
         pil +
             "im = Image.linear_gradient(\"L\").resize((37, 23)); im.save(sys.argv[1], transparency=128)' %s",
         32, Oracle::pillow},
        {"grey4-trns.png",
         pil + "im = Image.linear_gradient(\"L\").resize((37, 23)).quantize(16).convert(\"L\"); "
               "im.save(sys.argv[1], bits=4, transparency=im.getpixel((5, 5)))' %s",
         32, Oracle::pillow},
        {"rgb-trns.png",
         pil + "im = Image.merge(\"RGB\", [Image.linear_gradient(\"L\").resize((37, 23))] * 3); "
               "im.save(sys.argv[1], transparency=im.getpixel((5, 5)))' %s",
         32, Oracle::pillow},
    };
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        const std::string path = dir.path(m.name);
        std::string command = m.command;
        command.replace(command.find("%s"), 2, "'" + path + "'");
        run(command);
        const Picture pic = decode(path);
        ASSERT_EQ(pic.rc, 0) << Pxk_err(pic.rc);
        EXPECT_EQ(pic.bpp(), m.bpp);
        const auto want = oracle_rgba(m.oracle, path);
        EXPECT_LE(max_difference(canonical(pic), want), 1);
        if (m.oracle == Oracle::pillow) {
            // The transparent level is there: some pixel has alpha 0.
            const auto got = canonical(pic);
            bool transparent = false;
            for (std::size_t i = 3; i < got.size(); i += 4)
                transparent = transparent || got[i] == 0;
            EXPECT_TRUE(transparent);
        }
    }
}

// Peak memory of a child process that reads the header of a file, in KiB
// above what it had before; -1 if the child died.
long header_memory_kib(const std::string &path) {
    const pid_t pid = fork();
    if (pid == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        int type = -1;
        Pxk_guess_filetype(path.c_str(), &type);
        const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
        ImageHeader hdr{};
        const int rc = Pxk_read_header(path.c_str(), h, type, &hdr, "");
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        // Report through the exit status: refused (rc != 0) and by how much
        // memory, in 4-MiB steps up to 250.
        _exit(rc == 0 ? 255 : static_cast<int>(std::min<long>(250, grown / 4096)));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    const int code = WEXITSTATUS(status);
    return code == 255 ? -2 : code * 4096L;
}

// A chunk pxk never uses that claims a huge length in a tiny file is
// skipped, not reserved: the file is refused as truncated with little
// memory. The fixture has an iTXt chunk; the same file with the chunk
// renamed gives the other text and ancillary chunks.
TEST(pxk_real_world, HugeAncillaryPngChunksAreRefusedWithoutReservingThem) {
    TempDir dir;
    const std::vector<std::uint8_t> original = read_file(fixture("png-huge-itxt-chunk.png"));
    const std::string itxt = "iTXt";
    const auto at = std::search(original.begin(), original.end(), itxt.begin(), itxt.end());
    ASSERT_NE(at, original.end());
    for (const char *type : {"iTXt", "zTXt", "tEXt", "pCAL", "sCAL", "sPLT", "iCCP", "eXIf"}) {
        SCOPED_TRACE(type);
        std::vector<std::uint8_t> bytes = original;
        std::memcpy(bytes.data() + (at - original.begin()), type, 4);
        const std::string path = dir.path(std::string(type) + ".png");
        write_file(path, bytes);
        const long kib = header_memory_kib(path);
        ASSERT_NE(kib, -1) << "the reader died";
        ASSERT_NE(kib, -2) << "the file was accepted";
        EXPECT_LT(kib, 64 * 1024);
        const Picture pic = decode(path);
        EXPECT_TRUE(pic.rc == PXK_ERR_TRUNCATED || pic.rc == PXK_ERR_CORRUPT) << Pxk_err(pic.rc);
    }
}

void put16(std::vector<std::uint8_t> &b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFFu);
    put16(b, at + 2, v >> 16);
}

// An RLE8 BMP of the given size whose data is one run and the end mark.
std::vector<std::uint8_t> rle8_bmp(std::uint32_t width, std::uint32_t height, std::uint8_t index) {
    std::vector<std::uint8_t> b(14 + 40 + 4 * 256 + 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, 14 + 40 + 4 * 256);
    put32(b, 14, 40);
    put32(b, 18, width);
    put32(b, 22, height);
    put16(b, 26, 1);
    put16(b, 28, 8);
    put32(b, 30, 1); // BI_RLE8
    for (int i = 0; i < 256; ++i) {
        b[54 + 4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        b[55 + 4 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    }
    const std::size_t d = 14 + 40 + 4 * 256;
    b[d] = 1; // one pixel of `index`
    b[d + 1] = index;
    b[d + 2] = 0; // end of bitmap
    b[d + 3] = 1;
    return b;
}

// A GIF with a screen of the given size and one 1x1 frame.
std::vector<std::uint8_t> tiny_gif(unsigned width, unsigned height) {
    // Screen, a 2-colour table, a 1x1 frame (LZW: clear, 0, end), trailer.
    std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 0,   0,    0,    0, 0x80, 0,
                                   0,   0,   0,   0,   255, 255, 255, 0x2C, 0,    0, 0,    0,
                                   1,   0,   1,   0,   0,   2,   2,   0x44, 0x01, 0, 0x3B};
    put16(b, 6, width);
    put16(b, 8, height);
    return b;
}

// Headers that ask for far more pixels than their data could hold are
// refused before the caller allocates for them.
TEST(pxk_real_world, TinyFilesDeclaringGiantPicturesAreRefusedAtTheHeader) {
    TempDir dir;
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        int want;
    };
    const Case cases[] = {
        {"giant.bmp", rle8_bmp(46000, 46000, 7), PXK_ERR_TRUNCATED},
        {"giant.gif", tiny_gif(65535, 65535), PXK_ERR_TRUNCATED},
        // The same layouts at an honest size are read.
        {"small.bmp", rle8_bmp(300, 200, 7), PXK_OK},
        {"small.gif", tiny_gif(300, 200), PXK_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        write_file(path, c.bytes);
        const Picture pic = decode(path, "", -1, 64u << 20);
        EXPECT_EQ(pic.rc, c.want) << Pxk_err(pic.rc);
    }
}

// A JPEG of 12-bit samples is valid, only not one this build reads.
TEST(pxk_real_world, TwelveBitJpegIsNotSupportedRatherThanCorrupt) {
    TempDir dir;
    const std::string path = dir.path("a.jpg");
    ASSERT_EQ(encode(path, synthetic(16, 16, 24)), 0);
    std::vector<std::uint8_t> bytes = read_file(path);
    std::size_t sof = 0;
    for (std::size_t i = 2; i + 4 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1)) {
            sof = i;
            break;
        }
    }
    ASSERT_NE(sof, 0u);
    bytes[sof + 1] = 0xC1; // extended sequential, where 12 bits are allowed
    bytes[sof + 4] = 12;   // sample precision
    const std::string twelve = dir.path("twelve.jpg");
    write_file(twelve, bytes);
    EXPECT_EQ(decode(twelve).rc, PXK_ERR_UNSUPPORTED);
}

// A bitmap without its file header, as the Windows clipboard saves a .dib:
// told apart by its content (an info header's size, one plane), read as
// Pillow's DIB reader reads it, for each header Windows writes.
TEST(pxk_real_world, HeaderlessDibReadsAsPillowReadsIt) {
    TempDir dir;
    struct {
        const char *name;
        const char *im; // ImageMagick's way to the whole bitmap
    } const table[] = {
        {"rgb24.dib", "rose: BMP3:"},
        {"pal8.dib", "rose: -colors 50 -type Palette BMP3:"},
        {"pal4.dib", "rose: -colors 12 -type Palette -depth 4 BMP3:"},
        {"v5.dib", "rose: -alpha on -channel A -evaluate set 50% +channel BMP:"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const std::string bmp = dir.path("whole.bmp");
        run(kMagick + " " + row.im + bmp);
        const std::vector<std::uint8_t> whole = read_file(bmp);
        ASSERT_GT(whole.size(), 14u);
        const std::string dib = dir.path(row.name);
        write_file(dib, std::vector<std::uint8_t>(whole.begin() + 14, whole.end()));
        const Picture p = decode(dib);
        ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
        const std::string raw =
            run("/usr/bin/python3 -c 'import sys; from PIL import BmpImagePlugin; "
                "im = BmpImagePlugin.DibImageFile(open(sys.argv[1], \"rb\")); "
                "sys.stdout.buffer.write(im.convert(\"RGBA\").tobytes())' '" +
                dib + "'");
        std::vector<std::uint16_t> want(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i)
            want[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[i]) * 257);
        EXPECT_EQ(max_difference(canonical(p), want), 0);
    }
}

} // namespace
