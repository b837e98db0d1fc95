// The C entry points: version, error texts, the type table, guessing from
// names, handles and their misuse, options, and the pixel layout itself
// checked on hand-written files.
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace pxk_test;

namespace {

// Drives the C interface through a fixture that brackets each test with Pxk_init and Pxk_deinit
// and gives it a temporary directory. Tests make their files with encode or write the bytes by
// hand, then either decode them in one go or open a handle and read header, palette and data
// through it, passing the type index with each call. Init and deinit calls nest, so a test that
// adds its own must leave the balance as SetUp made it, or TearDown no longer matches.
class pxk_api : public ::testing::Test {
  protected:
    void SetUp() override { Pxk_init(); }
    void TearDown() override { Pxk_deinit(); }
    TempDir dir;
};

// The library answers the version of the header it was built with (a
// stale number in either place shows here), and that version has the page
// count entry pxkfuncs looks up.
TEST_F(pxk_api, VersionIsTheHeadersAndHasThePageCount) {
    EXPECT_EQ(Pxk_version(), PXK_LIBRARY_VERSION);
    EXPECT_GE(PXK_LIBRARY_VERSION, 135);
}

TEST_F(pxk_api, EveryCodeHasAShortDistinctText) {
    std::set<std::string> seen;
    // The loop relies on the codes running without a gap from 0 to PXK_ERR_SEQUENCE; a code added
    // after that one is not covered until this bound moves. Two codes sharing a fallback text
    // would fail as duplicates.
    for (int code = 0; code <= PXK_ERR_SEQUENCE; ++code) {
        const std::string text = Pxk_err(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_LT(text.size(), 54u) << code;
        EXPECT_TRUE(seen.insert(text).second) << "duplicate text for " << code;
    }
    EXPECT_STREQ(Pxk_err(PXK_ERR_NOMEM), "Out of memory");
    EXPECT_STREQ(Pxk_err(PXK_ERR_UNSUPPORTED), "Not supported");
    EXPECT_STREQ(Pxk_err(PXK_ERR_ARGUMENT), "Bad argument");
    EXPECT_STREQ(Pxk_err(-5), "Unknown error");
}

TEST_F(pxk_api, TypeTableAndQueries) {
    int n = 0;
    ASSERT_EQ(Pxk_query_n_filetypes(&n), 0);
    // A lower bound, so that types can be added; the name test below expects seven different ones.
    EXPECT_GE(n, 7);
    for (int i = 0; i < n; ++i) {
        FileTypeInfo info{};
        ASSERT_EQ(Pxk_query_filetype(i, &info), 0);
        EXPECT_NE(info.shortname, nullptr);
        EXPECT_NE(info.longname, nullptr);
        EXPECT_NE(info.extensions, nullptr);
        EXPECT_NE(info.flags, 0u);
    }
    FileTypeInfo info{};
    EXPECT_EQ(Pxk_query_filetype(n, &info), PXK_ERR_ARGUMENT);
    EXPECT_EQ(Pxk_query_filetype(-1, &info), PXK_ERR_ARGUMENT);
    EXPECT_EQ(Pxk_query_n_filetypes(nullptr), PXK_ERR_ARGUMENT);
}

TEST_F(pxk_api, GuessFromTheNameAlone) {
    struct Case {
        const char *name;
        const char *type; // nullptr: no type
    } cases[] = {
        {"a.png", "PNG"},          {"/no/such/dir/B.PNG", "PNG"},
        {"x.jpeg", "JPEG"},        {"x.JPG", "JPEG"},
        {"scan.tif", "TIFF"},      {"scan.tiff", "TIFF"},
        {"anim.gif", "GIF"},       {"p.pgm", "PNM"},
        {"p.pbm", "PNM"},          {"p.ppm", "PNM"},
        {"w.webp", "WEBP"},        {"old.bmp", "BMP"},
        {"dir.png/file", nullptr}, {"noext", nullptr},
        {"x.xyz", nullptr},        {"trailing.", nullptr},
    };
    for (const Case &c : cases) {
        // The preset -7 is no type index, so a guess that reports success without storing a type
        // fails the comparison below.
        int type = -7;
        const int rc = Pxk_guess_filetype(c.name, &type);
        if (c.type == nullptr) {
            EXPECT_EQ(rc, PXK_ERR_NO_TYPE) << c.name;
        } else {
            ASSERT_EQ(rc, 0) << c.name;
            EXPECT_EQ(type, type_index(c.type)) << c.name;
        }
    }
}

TEST_F(pxk_api, HandleMisuseIsRefused) {
    const std::string png = dir.path("a.png");
    ASSERT_EQ(encode(png, synthetic(5, 4, 24)), 0);
    const int t = type_index("PNG");
    EXPECT_EQ(Pxk_io_open(dir.path("missing.png").c_str(), PXK_MODE_READ), -1);
    // The file exists and can be read, so only the mode can be the cause of this failure; likewise
    // the next line names a folder that exists.
    EXPECT_EQ(Pxk_io_open(png.c_str(), PXK_MODE_CREATE), -1);
    EXPECT_EQ(Pxk_io_create(dir.path("x.png").c_str(), PXK_MODE_READ), -1);
    EXPECT_EQ(Pxk_io_create(dir.path("no/such/dir/x.png").c_str(), PXK_MODE_CREATE), -1);
    ImageHeader hdr{};
    // The number 12345 was not handed out, and -1 is what a failed open returns, so a caller that
    // misses the failure gets a handle error from its next call.
    EXPECT_EQ(Pxk_read_header(png.c_str(), 12345, t, &hdr, ""), PXK_ERR_HANDLE);
    EXPECT_EQ(Pxk_read_header(png.c_str(), -1, t, &hdr, ""), PXK_ERR_HANDLE);
    Pxk_io_close(12345); // harmless

    const int h = Pxk_io_open(png.c_str(), PXK_MODE_READ);
    ASSERT_GE(h, 0);
    // Each call has one wrong argument beside a good handle, which ties the code to its cause: 99
    // is no type index, while BMP is a real type that the file's content does not match. The
    // refusals must leave the handle usable, since the good call after them uses it again.
    EXPECT_EQ(Pxk_read_header(png.c_str(), h, 99, &hdr, ""), PXK_ERR_ARGUMENT);
    EXPECT_EQ(Pxk_read_header(png.c_str(), h, type_index("BMP"), &hdr, ""), PXK_ERR_NOT_TYPE);
    EXPECT_EQ(Pxk_read_header(png.c_str(), h, t, nullptr, ""), PXK_ERR_ARGUMENT);
    ASSERT_EQ(Pxk_read_header(png.c_str(), h, t, &hdr, ""), 0);
    EXPECT_EQ(hdr.width, 5);
    EXPECT_EQ(hdr.height, 4);
    EXPECT_EQ(hdr.bpp, 24);
    // The caller sized its buffer from the header: one that does not match
    // the file is refused rather than overrun.
    std::vector<std::uint8_t> buf(1000);
    // A row of 5 pixels at 24 bpp takes 16 bytes, so the file needs 64 and the false height of 40
    // would need 640. Both fit the 1000-byte buffer, so the test stays within bounds even when the
    // refusal fails to come.
    ImageHeader bigger = hdr;
    bigger.height = 40;
    EXPECT_EQ(Pxk_read_data(h, t, &bigger, buf.data()), PXK_ERR_ARGUMENT);
    EXPECT_EQ(Pxk_read_data(h, t, &hdr, nullptr), PXK_ERR_ARGUMENT);
    const Picture pic = synthetic(5, 4, 24);
    EXPECT_EQ(Pxk_write(png.c_str(), h, t, &hdr, &pic.palette, pic.data.data(), ""), PXK_ERR_HANDLE);
    Pxk_io_close(h);
    // No handle was opened since the close, so the number cannot have been given out again.
    EXPECT_EQ(Pxk_read_data(h, t, &hdr, buf.data()), PXK_ERR_HANDLE);
}

// A named pipe would block the open until some writer came along, and a
// script reading it would hang for good; it is refused at once, like a
// folder.
TEST_F(pxk_api, NamesThatAreNotRegularFilesAreRefusedAtOnce) {
    const std::string fifo = dir.path("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The open runs on a thread of its own so that the test can give up waiting. The async policy
    // is required: a deferred call would start only at get(), and wait_for would not report it
    // ready.
    auto opening = std::async(std::launch::async, [&] { return Pxk_io_open(fifo.c_str(), PXK_MODE_READ); });
    const bool returned = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked open go, so the test ends with its failure.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(opening.get(), -1);
    EXPECT_EQ(Pxk_io_open(dir.path("").c_str(), PXK_MODE_READ), -1); // the folder itself
}

TEST_F(pxk_api, PaletteAndDataWithoutAHeaderCallReadTheFirstImage) {
    const std::string gif = dir.path("a.gif");
    const Picture src = synthetic(6, 3, 4);
    ASSERT_EQ(encode(gif, src), 0);
    const int t = type_index("GIF");
    const int h = Pxk_io_open(gif.c_str(), PXK_MODE_READ);
    ImageHeader hdr{};
    // Filled in by hand because no header call is made; the values must be those of the file, or
    // the read is refused. A row of 6 pixels at 4 bpp is 3 bytes, padded to 4, so the data take 12
    // bytes.
    hdr.width = 6;
    hdr.height = 3;
    hdr.bpp = 4;
    Palette pal{};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(pxk_row_stride(6, 4)) * 3);
    EXPECT_EQ(Pxk_read_palette(h, t, &hdr, &pal), 0);
    EXPECT_EQ(Pxk_read_data(h, t, &hdr, data.data()), 0);
    Pxk_io_close(h);
    EXPECT_EQ(0, std::memcmp(&pal, &src.palette, sizeof pal));
    EXPECT_EQ(data, src.data);
}

TEST_F(pxk_api, DeinitClosesWhatIsStillOpen) {
    const std::string png = dir.path("a.png");
    ASSERT_EQ(encode(png, synthetic(2, 2, 8)), 0);
    // The second init on top of SetUp's, so both deinit calls below are needed to shut the library
    // down. The init at the end restores the one that TearDown undoes.
    Pxk_init();
    const int h = Pxk_io_open(png.c_str(), PXK_MODE_READ);
    ASSERT_GE(h, 0);
    Pxk_deinit();
    Pxk_deinit(); // the fixture's own bracket ends here
    ImageHeader hdr{};
    EXPECT_EQ(Pxk_read_header(png.c_str(), h, type_index("PNG"), &hdr, ""), PXK_ERR_HANDLE);
    Pxk_init();
}

TEST_F(pxk_api, OptionsAreCheckedWordByWord) {
    const std::string jpg = dir.path("a.jpg");
    const Picture pic = synthetic(16, 16, 24);
    // Names ignore case and extra spaces are skipped. A known name with a bad value is refused
    // like an unknown name. Quality 0 and 101 fail, so the accepted range lies within 1 to 100;
    // level 10 fails while 9 is accepted in the next test.
    struct Case {
        const char *options;
        int rc;
    } cases[] = {
        {"", 0},
        {"quality=50", 0},
        {"  QUALITY=50   index=0 ", 0},
        {"quality=0", PXK_ERR_OPTION},
        {"quality=101", PXK_ERR_OPTION},
        {"quality=5x", PXK_ERR_OPTION},
        {"quality=", PXK_ERR_OPTION},
        {"quality", PXK_ERR_OPTION},
        {"=5", PXK_ERR_OPTION},
        {"colour=red", PXK_ERR_OPTION},
        {"compression=zstd", PXK_ERR_OPTION},
        {"lossless=maybe", PXK_ERR_OPTION},
        {"level=10", PXK_ERR_OPTION},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encode(jpg, pic, c.options), c.rc) << c.options;
    ASSERT_EQ(encode(jpg, pic), 0);
    EXPECT_EQ(decode(jpg, "index=x").rc, PXK_ERR_OPTION);
    // The option is well formed, but indexes count from 0 and the file holds one picture, hence a
    // different code from the malformed index above.
    EXPECT_EQ(decode(jpg, "index=1").rc, PXK_ERR_INDEX);
    EXPECT_EQ(decode(jpg, "index=0").rc, 0);
}

TEST_F(pxk_api, OptionsChangeWhatIsWritten) {
    const Picture pic = synthetic(64, 48, 24);
    ASSERT_EQ(encode(dir.path("lo.jpg"), pic, "quality=10"), 0);
    ASSERT_EQ(encode(dir.path("hi.jpg"), pic, "quality=98"), 0);
    EXPECT_LT(read_file(dir.path("lo.jpg")).size(), read_file(dir.path("hi.jpg")).size());
    const auto ref = canonical(pic);
    EXPECT_LT(max_difference(canonical(decode(dir.path("hi.jpg"))), ref),
              max_difference(canonical(decode(dir.path("lo.jpg"))), ref));

    for (const char *c : {"none", "lzw", "deflate", "packbits", "jpeg"}) {
        const std::string f = dir.path(std::string("c_") + c + ".tif");
        ASSERT_EQ(encode(f, pic, std::string("compression=") + c), 0) << c;
        const auto got = canonical(decode(f));
        // The lossless methods must return every sample exactly; only JPEG may differ, by up to 12
        // levels.
        EXPECT_LE(max_difference(got, ref), std::string(c) == "jpeg" ? 12 : 0) << c;
    }
    EXPECT_LT(read_file(dir.path("c_lzw.tif")).size(), read_file(dir.path("c_none.tif")).size());
    // The option itself is valid, so the refusal concerns the 48-bit depth and is not an option
    // error.
    EXPECT_EQ(encode(dir.path("j.tif"), synthetic(4, 4, 48), "compression=jpeg"), PXK_ERR_UNSUPPORTED);

    ASSERT_EQ(encode(dir.path("l0.png"), pic, "level=0"), 0);
    ASSERT_EQ(encode(dir.path("l9.png"), pic, "level=9"), 0);
    EXPECT_LT(read_file(dir.path("l9.png")).size(), read_file(dir.path("l0.png")).size());

    ASSERT_EQ(encode(dir.path("ll.webp"), pic, "lossless=yes"), 0);
    EXPECT_EQ(max_difference(canonical(decode(dir.path("ll.webp"))), ref), 0);
}

TEST_F(pxk_api, DepthsATypeCannotWriteAreRefused) {
    struct Case {
        const char *name;
        int bpp;
    } cases[] = {{"a.gif", 24}, {"a.jpg", 32}, {"a.jpg", 4}, {"a.bmp", 48},
                 {"a.webp", 8}, {"a.pgm", 32}, {"a.png", 16}};
    for (const Case &c : cases) {
        // For 16 bpp the picture is built at 8 and only its header is changed. Its 4-byte rows are
        // then half of what the header claims, so the refusal must come before any pixel is read.
        Picture p = synthetic(4, 4, c.bpp == 16 ? 8 : c.bpp);
        p.header.bpp = c.bpp;
        EXPECT_EQ(encode(dir.path(c.name), p), PXK_ERR_UNSUPPORTED) << c.name << " " << c.bpp;
    }
}

// Pictures within our limits but beyond what a format can hold are refused
// as too large, not reported as a damaged file.
TEST_F(pxk_api, WidthsBeyondAFormatsLimitAreTooLarge) {
    struct Case {
        const char *name;
        int width;
        int bpp;
    } cases[] = {{"a.jpg", 65501, 8}, {"b.jpg", 65501, 24}, {"a.webp", 16384, 24}};
    for (const Case &c : cases) {
        // One row is enough to pass the width limits, 65500 for libjpeg and 16383 for WebP, and
        // keeps the picture small.
        const Picture p = synthetic(c.width, 1, c.bpp, c.bpp == 8);
        EXPECT_EQ(encode(dir.path(c.name), p), PXK_ERR_TOO_LARGE) << c.name;
    }
}

// The layout fixed for every type: bottom row first, blue-green-red, rows
// padded to 4 bytes, the first pixel of a 1-bit row in the top bit.
TEST_F(pxk_api, PixelLayoutOnHandWrittenFiles) {
    const std::string ppm = dir.path("rgb.ppm");
    // top: red, green; bottom: blue, white
    const std::string text = "P3 2 2 255\n255 0 0  0 255 0\n0 0 255  255 255 255\n";
    write_file(ppm, std::vector<std::uint8_t>(text.begin(), text.end()));
    Picture p = decode(ppm);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.bpp(), 24);
    // Blue is 255, 0, 0 in blue-green-red order and red is 0, 0, 255. Two pixels take 6 bytes,
    // padded to 8, and the comparison also demands that the padding is zero.
    const std::vector<std::uint8_t> expect = {255, 0, 0,   255, 255, 255, 0, 0, /* bottom row, padded */
                                              0,   0, 255, 0,   255, 0,   0, 0};
    EXPECT_EQ(p.data, expect);

    const std::string pbm = dir.path("bits.pbm");
    const std::string bits = "P1\n# a comment\n10 2\n1000000001\n0100000010\n";
    write_file(pbm, std::vector<std::uint8_t>(bits.begin(), bits.end()));
    p = decode(pbm);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.bpp(), 1);
    EXPECT_EQ(p.data, (std::vector<std::uint8_t>{0x40, 0x80, 0, 0, 0x80, 0x40, 0, 0}));
    EXPECT_EQ(p.palette.entries[1].red, 0); // 1 is ink
    EXPECT_EQ(p.palette.entries[0].red, 255);
}

} // namespace

// An empty file, whatever its name, is truncated: it ends before its first
// byte (and was "not of the given type" for most readers before).
TEST_F(pxk_api, AnEmptyFileIsTruncatedForEveryType) {
    int n = 0;
    ASSERT_EQ(Pxk_query_n_filetypes(&n), 0);
    for (int type = 0; type < n; ++type) {
        FileTypeInfo info{};
        ASSERT_EQ(Pxk_query_filetype(type, &info), 0);
        // Takes the first extension of the list; without a space, find gives npos and substr keeps
        // the whole text.
        const std::string ext = std::string(info.extensions).substr(0, std::string(info.extensions).find(' '));
        const std::string path = dir.path("empty." + ext);
        write_file(path, {});
        EXPECT_EQ(decode(path).rc, PXK_ERR_TRUNCATED) << info.shortname;
        EXPECT_EQ(decode(path, "", type).rc, PXK_ERR_TRUNCATED) << info.shortname;
    }
}
