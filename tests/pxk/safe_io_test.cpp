// Files that change on disk while a handle reads them, failed decodes
// that stay failed, writes that never destroy what was there, and names
// and options matched the same under any locale.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace pxk_test;

namespace {

class pxk_safe_io : public ::testing::Test {
  protected:
    void SetUp() override { Pxk_init(); }
    void TearDown() override { Pxk_deinit(); }
    TempDir dir;
};

// Rewrites a file in place (same inode, as an editor or a copy does), not
// by replacing it, so a live mapping of it would see the new bytes.
void rewrite_in_place(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t data_size(const ImageHeader &h) {
    return static_cast<std::size_t>(pxk_row_stride(h.width, h.bpp)) * static_cast<std::size_t>(h.height);
}

// The types read once into memory decode what the header call saw; those
// whose header call reads only the file's first bytes and whose data call
// reads from the file (uncompressed PNM, PAM, BMP and TGA, which read their
// pixels straight from it, PNG longer than those first bytes, which reads
// its image data, and TIFF, which reads its directory and strips where
// they lie) may give other pixels or an error after the file changed,
// never a byte beyond the caller's buffer (checked with guard bytes behind
// it, and by the sanitizer build). A PNG or JPEG that lay whole in the
// first bytes is decoded from them, as it was.
bool header_from_head(const std::string &name) {
    return name == "a.ppm" || name == "a.bmp" || name == "noise.png" || name == "a.pam" ||
           name == "raw.tga" || name == "a.tif" || name == "zip.tif";
}

// ImageMagick's gradient at a size, for the files our own writers do not
// make (uncompressed TGA, RLE BMP): `args` end with the output's prefix
// or a space.
void magick_file(const std::string &path, int width, int height, const std::string &args) {
    run(kMagick + " -size " + std::to_string(width) + "x" + std::to_string(height) +
        " gradient:red-blue " + args + "'" + path + "'");
}

// A 24 bpp picture of noise of a fixed seed, which deflate cannot shrink.
Picture noise(int width, int height) {
    Picture p = synthetic(width, height, 24);
    std::mt19937 rng(26);
    for (std::uint8_t &b : p.data)
        b = static_cast<std::uint8_t>(rng());
    return p;
}

constexpr std::size_t kGuard = 64;
bool guard_intact(const std::vector<std::uint8_t> &data, std::size_t size) {
    for (std::size_t i = size; i < data.size(); ++i)
        if (data[i] != 0xEE)
            return false;
    return true;
}

// The header of a small picture is read, the file rewritten as a large one,
// then the data read into the buffer sized from that header: the data is
// the small picture's, from the bytes the header call read, or for a type
// read directly, pixels of the new bytes at the old places.
TEST_F(pxk_safe_io, FileRewrittenBetweenHeaderAndDataIsDecodedAsItWas) {
    struct Case {
        const char *name;
        int bpp;
        const char *options;
        const char *magick = nullptr; // made by ImageMagick with these arguments
    };
    const Case cases[] = {
        {"a.bmp", 8, ""},
        {"rle.bmp", 8, "", "-type Palette -compress RLE BMP3:"},
        {"a.png", 24, ""},
        {"noise.png", 24, ""}, // longer than the first bytes
        {"a.gif", 4, ""},
        {"a.tif", 24, ""},
        {"a.ppm", 24, ""},
        {"a.pam", 32, ""},
        {"raw.tga", 24, "", "-alpha off -depth 8 "},
        {"a.tga", 24, ""}, // ours, run-length coded
        {"a.jpg", 24, "quality=100"},
        {"a.webp", 24, "lossless=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        const std::string big = dir.path(std::string("big_") + c.name);
        const Picture small = synthetic(3, 2, c.bpp);
        if (c.magick != nullptr) {
            magick_file(path, 3, 2, c.magick);
            magick_file(big, 200, 200, c.magick);
            if (std::string(c.name) == "rle.bmp") {
                ASSERT_EQ(read_file(path).at(30), 1); // BI_RLE8
                ASSERT_EQ(read_file(big).at(30), 1);
            } else {
                ASSERT_EQ(read_file(path).at(2), 2); // uncompressed true colour
            }
        } else if (std::string(c.name) == "noise.png") {
            ASSERT_EQ(encode(path, noise(300, 300)), 0);
            ASSERT_EQ(encode(big, noise(400, 400)), 0);
            ASSERT_GT(read_file(path).size(), std::size_t{64} << 10);
        } else {
            ASSERT_EQ(encode(path, small, c.options), 0);
            ASSERT_EQ(encode(big, synthetic(200, 200, c.bpp), c.options), 0);
        }
        const Picture want = decode(path);
        ASSERT_EQ(want.rc, 0);

        int type = -1;
        ASSERT_EQ(Pxk_guess_filetype(path.c_str(), &type), 0);
        const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
        ASSERT_GE(h, 0);
        ImageHeader hdr{};
        ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
        rewrite_in_place(path, read_file(big));
        Palette pal{};
        std::vector<std::uint8_t> data(data_size(hdr) + kGuard, 0xEE);
        EXPECT_EQ(Pxk_read_palette(h, type, &hdr, &pal), 0);
        const int rc = Pxk_read_data(h, type, &hdr, data.data());
        Pxk_io_close(h);
        EXPECT_TRUE(guard_intact(data, data_size(hdr)));
        EXPECT_EQ(0, std::memcmp(&pal, &want.palette, sizeof pal));
        data.resize(data_size(hdr));
        if (header_from_head(c.name)) {
            // An error, or the big file's bytes at the small one's places.
            if (rc == 0) {
                EXPECT_NE(data, want.data);
            }
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(data, want.data);
        }
    }
}

// A file cut short by another process while we read it: nothing faults
// (a mapping would raise SIGBUS); the data comes from the bytes read, or,
// for a type whose data call reads from the file (a PNG longer than the
// header call's first read among them, and JPEG, which reads beyond the
// first bytes in pieces), the data call fails (a type read directly as
// truncated).
TEST_F(pxk_safe_io, FileTruncatedUnderTheReaderIsStillDecoded) {
    for (const char *name :
         {"a.tif", "zip.tif", "a.bmp", "a.png", "noise.png", "a.ppm", "a.pam", "raw.tga", "a.tga", "a.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path(name);
        if (std::string(name) == "raw.tga") {
            magick_file(path, 700, 500, "-alpha off -depth 8 ");
        } else if (name[0] == 'z') {
            // Noise, so that the compressed file is longer than the first
            // bytes a handle keeps: its strips are read from the file.
            ASSERT_EQ(encode(path, noise(700, 500), "compression=deflate"), 0);
        } else if (std::string(name) == "noise.png") {
            ASSERT_EQ(encode(path, noise(300, 300)), 0);
        } else {
            ASSERT_EQ(encode(path, synthetic(700, 500, 24), "quality=100"), 0);
        }
        if (std::string(name) == "a.jpg") {
            ASSERT_GT(read_file(path).size(), 64u << 10); // beyond what the handle keeps of it
        }
        const Picture want = decode(path);
        ASSERT_EQ(want.rc, 0);
        int type = -1;
        ASSERT_EQ(Pxk_guess_filetype(path.c_str(), &type), 0);
        const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
        ImageHeader hdr{};
        ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        std::vector<std::uint8_t> data(data_size(hdr) + kGuard, 0xEE);
        const int rc = Pxk_read_data(h, type, &hdr, data.data());
        Pxk_io_close(h);
        EXPECT_TRUE(guard_intact(data, data_size(hdr)));
        data.resize(data_size(hdr));
        if (std::string(name) == "noise.png") {
            EXPECT_NE(rc, 0);
        } else if (header_from_head(name) || std::string(name) == "a.jpg") {
            EXPECT_EQ(rc, PXK_ERR_TRUNCATED);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(data, want.data);
        }
    }
}

// A JPEG larger than the first bytes its handle keeps, replaced after the
// header call by another picture: the data call reads those first bytes
// and the rest from the new file, giving other pixels or an error, never
// a byte beyond the buffer. A smaller file (all of it among the first
// bytes) decodes as it was, as the test above shows.
TEST_F(pxk_safe_io, JpegChangedAfterTheHeaderCallGivesOtherPixelsOrAnError) {
    const std::string path = dir.path("a.jpg");
    const std::string other = dir.path("other.jpg");
    const Picture first = synthetic(700, 500, 24);
    ASSERT_EQ(encode(path, first, "quality=100"), 0);
    const Picture want = decode(path);
    ASSERT_EQ(want.rc, 0);
    struct Case {
        const char *what;
        int width, height;
        bool progressive;
    };
    const Case cases[] = {
        {"same size", 700, 500, false},
        {"same size, progressive", 700, 500, true},
        {"smaller", 300, 200, false},
        {"larger", 1200, 900, false},
    };
    const int type = type_index("JPEG");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(encode(path, first, "quality=100"), 0);
        ASSERT_GT(read_file(path).size(), 64u << 10);
        // Another picture: the synthetic one turned upside down.
        Picture next = synthetic(c.width, c.height, 24);
        const std::size_t stride = next.data.size() / static_cast<std::size_t>(c.height);
        for (int y = 0; y < c.height / 2; ++y)
            std::swap_ranges(next.data.begin() + static_cast<long>(y * stride),
                             next.data.begin() + static_cast<long>((y + 1) * stride),
                             next.data.end() - static_cast<long>((y + 1) * stride));
        ASSERT_EQ(encode(other, next, "quality=100"), 0);
        if (c.progressive)
            run(kMagick + " '" + other + "' -interlace JPEG -quality 100 '" + other + "'");
        const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
        ASSERT_GE(h, 0);
        ImageHeader hdr{};
        ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
        rewrite_in_place(path, read_file(other));
        std::vector<std::uint8_t> data(data_size(hdr) + kGuard, 0xEE);
        const int rc = Pxk_read_data(h, type, &hdr, data.data());
        Pxk_io_close(h);
        EXPECT_TRUE(guard_intact(data, data_size(hdr)));
        data.resize(data_size(hdr));
        if (rc == 0) {
            EXPECT_NE(data, want.data);
        } else {
            EXPECT_TRUE(rc == PXK_ERR_CORRUPT || rc == PXK_ERR_TRUNCATED) << rc;
        }
    }
}

// The data call's result does not depend on what the caller's buffer held:
// readers that skip the zeroing of the buffer write every byte of it, row
// padding included (a recycled buffer full of old pixels comes out as a
// fresh one does). Widths that leave padding at every depth.
TEST_F(pxk_safe_io, TheDataCallWritesEveryByteOfTheBuffer) {
    struct Case {
        const char *name;
        int bpp;
        const char *options;
        const char *magick = nullptr; // made by ImageMagick with these arguments
    };
    const Case cases[] = {
        {"a.bmp", 1, ""},         {"a.bmp", 4, ""},         {"a.bmp", 8, ""},
        {"a.bmp", 24, ""},        {"a.bmp", 32, ""},        {"a.ppm", 24, ""},
        {"a.pgm", 8, ""},         {"a.pbm", 1, ""},         {"a.png", 1, ""},
        {"a.png", 4, ""},         {"a.png", 8, ""},         {"a.png", 24, ""},
        {"a.png", 32, ""},        {"a.png", 48, ""},        {"a.tif", 1, ""},
        {"a.tif", 8, ""},         {"a.tif", 24, ""},        {"a.tif", 32, ""},
        {"a.tif", 24, "compression=deflate"},                {"a.tif", 8, "compression=lzw"},
        {"a.pam", 8, ""},         {"a.pam", 24, ""},        {"a.pam", 32, ""},
        {"ga.pam", 32, "", "-colorspace Gray -alpha set -depth 8 "}, // grey and alpha
        {"a.tga", 8, "", "-type Palette "},                 {"a.tga", 8, "", "-colorspace Gray "},
        {"a.tga", 24, "", "-alpha off -depth 8 "},          {"a.tga", 32, "", "-alpha set -depth 8 "},
        {"a.jpg", 8, ""},         {"a.jpg", 24, ""},        {"cmyk.jpg", 24, "", "-colorspace CMYK "},
    };
    for (const Case &c : cases) {
        for (const int width : {37, 39, 42}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bpp) + " bpp, width " +
                         std::to_string(width) + " " + c.options);
            const std::string path = dir.path(c.name);
            if (c.magick != nullptr)
                magick_file(path, width, 5, c.magick);
            else
                ASSERT_EQ(encode(path, synthetic(width, 5, c.bpp, std::string(c.name) == "a.pgm"), c.options),
                          0);
            int type = -1;
            ASSERT_EQ(Pxk_guess_filetype(path.c_str(), &type), 0);
            std::vector<std::uint8_t> results[2];
            for (int fill = 0; fill < 2; ++fill) {
                const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
                ASSERT_GE(h, 0);
                ImageHeader hdr{};
                ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
                results[fill].assign(data_size(hdr), fill == 0 ? 0x00 : 0xEE);
                EXPECT_EQ(Pxk_read_data(h, type, &hdr, results[fill].data()), 0);
                Pxk_io_close(h);
            }
            EXPECT_EQ(results[0], results[1]);
        }
    }
}

// A decode that failed stays failed on that handle, with the same code,
// until a new header call starts over.
TEST_F(pxk_safe_io, AFailedDecodeAnswersTheSameUntilTheNextHeader) {
    const std::string path = dir.path("cut.png");
    ASSERT_EQ(encode(path, synthetic(300, 200, 24)), 0);
    std::vector<std::uint8_t> bytes = read_file(path);
    bytes.resize(bytes.size() / 2);
    write_file(path, bytes);
    const int type = type_index("PNG");
    const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
    ImageHeader hdr{};
    ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
    std::vector<std::uint8_t> data(data_size(hdr));
    const int first = Pxk_read_data(h, type, &hdr, data.data());
    EXPECT_EQ(first, PXK_ERR_TRUNCATED);
    Palette pal{};
    EXPECT_EQ(Pxk_read_data(h, type, &hdr, data.data()), first);
    EXPECT_EQ(Pxk_read_palette(h, type, &hdr, &pal), first);
    int count = 0;
    EXPECT_EQ(pxk_read_imgcount(path.c_str(), h, type, &count), first);
    // A new header call starts over; a caller's own mistake then is
    // refused as such and marks nothing.
    ASSERT_EQ(Pxk_read_header(path.c_str(), h, type, &hdr, ""), 0);
    ImageHeader wrong = hdr;
    wrong.width += 1;
    EXPECT_EQ(Pxk_read_data(h, type, &wrong, data.data()), PXK_ERR_ARGUMENT);
    EXPECT_EQ(Pxk_read_palette(h, type, &hdr, &pal), 0);
    Pxk_io_close(h);
}

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every way a write can fail leaves an existing file as it was (content,
// mode, the link that named it) and no temporary file behind.
TEST_F(pxk_safe_io, AFailedWriteLeavesTheExistingFileAsItWas) {
    const std::string keep = dir.path("keep.png");
    ASSERT_EQ(encode(keep, synthetic(5, 4, 24)), 0);
    ASSERT_EQ(chmod(keep.c_str(), 0640), 0);
    ASSERT_EQ(symlink("keep.png", dir.path("link.png").c_str()), 0);
    const std::vector<std::uint8_t> before = read_file(keep);
    const std::vector<std::string> names = names_in(dir.path(""));

    Picture deep = synthetic(5, 4, 24);
    Picture huge = synthetic(5, 4, 24);
    huge.header.width = 70000;
    struct Case {
        const char *what;
        const char *name;
        const Picture *pic;
        const char *options;
        int type;
        int want;
    };
    const int png = type_index("PNG");
    const Case cases[] = {
        {"misspelt option", "keep.png", &deep, "levl=9", png, PXK_ERR_OPTION},
        {"bad option value", "keep.png", &deep, "level=10", png, PXK_ERR_OPTION},
        {"depth the type cannot write", "keep.png", &deep, "", type_index("GIF"), PXK_ERR_UNSUPPORTED},
        {"size beyond the limits", "keep.png", &huge, "", png, PXK_ERR_TOO_LARGE},
        {"through a link", "link.png", &deep, "levl=9", png, PXK_ERR_OPTION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(dir.path(c.name), *c.pic, c.options, c.type), c.want);
        EXPECT_EQ(read_file(keep), before);
        struct stat st {};
        ASSERT_EQ(lstat(dir.path("link.png").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(keep.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(dir.path("")), names);
    }
}

// A write replaces the file only when complete: through a link the
// link's target is replaced and the link stays; the mode of a replaced
// file is kept; a handle closed without a write creates nothing.
TEST_F(pxk_safe_io, AWriteReplacesTheTargetWhole) {
    const std::string target = dir.path("target.bmp");
    ASSERT_EQ(encode(target, synthetic(5, 4, 24)), 0);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(symlink("target.bmp", dir.path("link.bmp").c_str()), 0);
    const Picture next = synthetic(9, 7, 8);
    ASSERT_EQ(encode(dir.path("link.bmp"), next), 0);
    struct stat st {};
    ASSERT_EQ(lstat(dir.path("link.bmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    const Picture back = decode(target);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.width(), 9);
    EXPECT_EQ(back.data, next.data);

    const int h = Pxk_io_create(dir.path("never.png").c_str(), PXK_MODE_CREATE);
    ASSERT_GE(h, 0);
    Pxk_io_close(h);
    EXPECT_FALSE(std::filesystem::exists(dir.path("never.png")));
    EXPECT_EQ(names_in(dir.path("")), (std::vector<std::string>{"link.bmp", "target.bmp"}));

    // A new file gets the mode the umask allows, as any created file.
    const mode_t mask = umask(027);
    ASSERT_EQ(encode(dir.path("new.png"), next), 0);
    umask(mask);
    ASSERT_EQ(stat(dir.path("new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A device or a named pipe has nothing to rename over: it is written in
// place and stays what it was.
TEST_F(pxk_safe_io, DevicesAndPipesAreWrittenInPlace) {
    const Picture pic = synthetic(6, 5, 24);
    ASSERT_EQ(encode("/dev/null", pic, "", type_index("BMP")), 0);
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const std::string fifo = dir.path("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without a reader the write fails at once instead of blocking.
    EXPECT_EQ(encode(fifo, pic), PXK_ERR_OPEN);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = read_file(fifo); });
    int rc = PXK_ERR_OPEN;
    for (int i = 0; i < 500 && rc == PXK_ERR_OPEN; ++i) { // until the reader has opened its end
        rc = encode(fifo, pic);
        if (rc == PXK_ERR_OPEN)
            usleep(10000);
    }
    if (rc != 0) {
        const int unblock = ::open(fifo.c_str(), O_WRONLY);
        if (unblock >= 0)
            ::close(unblock);
    }
    reader.join();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const std::string copy = dir.path("copy.bmp");
    write_file(copy, got);
    const Picture back = decode(copy);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.data, pic.data);
}

// Under a Turkish locale std::tolower leaves 'I' alone (its lower case is
// the dotless i), so matching through it missed upper-case names.
TEST_F(pxk_safe_io, NamesAndOptionsMatchUnderATurkishLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
        // Not generated on this machine: compiled here into the test's own
        // folder from the sources of the locales package, no root needed.
        const std::string own = dir.path("locale");
        const std::string make =
            "mkdir -p '" + own + "' && localedef -i tr_TR -f UTF-8 '" + own + "/tr_TR.UTF-8' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            setenv("LOCPATH", own.c_str(), 1);
            (void)std::setlocale(LC_ALL, "tr_TR.UTF-8");
        }
    }
    const bool turkish = std::string(std::setlocale(LC_ALL, nullptr)) != saved;
    if (!turkish) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "skipped: locale tr_TR.UTF-8 neither installed nor buildable (package locales)";
    }
    int type = -1;
    EXPECT_EQ(Pxk_guess_filetype("SCAN.GIF", &type), 0);
    EXPECT_EQ(type, type_index("GIF"));
    EXPECT_EQ(Pxk_guess_filetype("PIC.TIFF", &type), 0);
    EXPECT_EQ(type, type_index("TIFF"));
    const std::string tif = dir.path("a.tif");
    EXPECT_EQ(encode(tif, synthetic(4, 4, 24), "COMPRESSION=DEFLATE"), 0);
    const Picture back = decode(tif, "INDEX=0");
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(encode(dir.path("a.webp"), synthetic(4, 4, 24), "LOSSLESS=YES"), 0);
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
}

} // namespace
