// The PNG reader's own inflate and unfilter path: hand-made files whose
// rows use every filter type, at 1, 3 and 4 bytes a pixel and widths with
// row padding, decode as ImageMagick decodes them; files that other
// programs make with each filter too; and damaged image data (a bad CRC,
// a bad filter type, a stream cut short or with data behind its end, IDAT
// chunks split by another chunk) is answered as libpng answers it. Each
// both for files within the first 64 KiB the header call reads, decoded
// from those bytes, and for larger ones, whose image data the data call
// reads from the file chunk by chunk. Large pictures, decoded with the
// rows unfiltered on a second thread and the output's pages made present
// by helpers, decode the same at every thread count, into fresh memory.
#include "pxk_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace pxk_test;
using test_support::ThreadLimit;

void put_be32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t> &png, const char *type, const std::vector<std::uint8_t> &data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + at, static_cast<uInt>(data.size() + 4))));
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The raw rows of a picture of `channels` samples a pixel, each row filtered
// with filter (y + first) % 5, a filter byte in front; the samples are a
// mix of gradient and noise so every filter meets carries and wraps.
std::vector<std::uint8_t> filtered_rows(int width, int height, int channels, int first,
                                        std::vector<std::uint8_t> &samples) {
    const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    samples.assign(n * static_cast<std::size_t>(height), 0);
    std::uint32_t state = 2024;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<std::uint8_t>((i % 3 == 0 ? (i / 7) : (state >> 24)) & 0xFF);
    }
    std::vector<std::uint8_t> raw;
    const std::vector<std::uint8_t> zeros(n, 0);
    const auto bpp = static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = samples.data() + static_cast<std::size_t>(y) * n;
        const std::uint8_t *up = y == 0 ? zeros.data() : row - n;
        const int filter = (y + first) % 5;
        raw.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            int pred = 0;
            switch (filter) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = paeth(a, b, c);
                break;
            default:
                break;
            }
            raw.push_back(static_cast<std::uint8_t>(row[i] - pred));
        }
    }
    return raw;
}

// A whole file: IHDR (8 bits, colour type), a PLTE for palette files, the
// zlib stream in IDAT chunks of at most `piece` bytes, IEND.
std::vector<std::uint8_t> make_png(int width, int height, int colour, const std::vector<std::uint8_t> &stream,
                                   std::size_t piece) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(colour), 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (colour == 3) {
        std::vector<std::uint8_t> plte;
        for (int i = 0; i < 256; ++i)
            plte.insert(plte.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 7)});
        chunk(png, "PLTE", plte);
    }
    for (std::size_t at = 0; at < stream.size(); at += piece)
        chunk(png, "IDAT",
              std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                        stream.begin() +
                                            static_cast<long>(std::min(stream.size(), at + piece))));
    chunk(png, "IEND", {});
    return png;
}

// The bytes of a file beyond which the header call's first read ends.
constexpr std::size_t kHeadBytes = 64 * 1024;

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t> &raw, int level = 6, int window_bits = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef *>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    // The window the stream declares (the fast path asks for 32 KiB).
    EXPECT_EQ(out[0] >> 4, window_bits - 8);
    return out;
}

struct Made {
    const char *what;
    int width, height, colour, channels, bpp;
};
constexpr Made kMade[] = {
    {"grey, width padded", 1001, 37, 0, 1, 8},
    {"palette", 998, 31, 3, 1, 8},
    {"rgb, width padded", 333, 41, 2, 3, 24},
    {"rgb", 512, 23, 2, 3, 24},
    {"rgba", 301, 29, 6, 4, 32},
    // Larger than the header call's first read.
    {"grey, width padded, beyond the first bytes", 1001, 157, 0, 1, 8},
    {"palette, beyond the first bytes", 998, 131, 3, 1, 8},
    {"rgb, width padded, beyond the first bytes", 333, 141, 2, 3, 24},
    {"rgba, beyond the first bytes", 301, 129, 6, 4, 32},
};

TEST(pxk_png_decode, EveryFilterAtEveryPixelSizeAsImageMagickReadsIt) {
    TempDir dir;
    for (const Made &m : kMade) {
        for (int first = 0; first < 5; ++first) {
            SCOPED_TRACE(std::string(m.what) + ", first filter " + std::to_string(first));
            std::vector<std::uint8_t> samples;
            const std::vector<std::uint8_t> raw =
                filtered_rows(m.width, m.height, m.channels, first, samples);
            // One IDAT, and the same stream cut into many.
            for (std::size_t piece : {std::size_t{1} << 30, std::size_t{4093}}) {
                const std::string path = dir.path("made.png");
                write_file(path, make_png(m.width, m.height, m.colour, deflated(raw), piece));
                if (std::string(m.what).ends_with("beyond the first bytes")) {
                    ASSERT_GT(read_file(path).size(), kHeadBytes);
                }
                const Picture p = decode(path);
                ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
                EXPECT_EQ(p.bpp(), m.bpp);
                EXPECT_EQ(max_difference(canonical(p), magick_rgba(path)), 0);
                // Row padding is zero.
                const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(m.width, m.bpp));
                const std::size_t used =
                    static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.channels);
                for (int y = 0; y < m.height; ++y)
                    for (std::size_t i = used; i < stride; ++i)
                        ASSERT_EQ(p.data[static_cast<std::size_t>(y) * stride + i], 0);
            }
        }
    }
}

TEST(pxk_png_decode, FilesImageMagickWritesWithEachFilter) {
    TempDir dir;
    const std::string source =
        kMagick + " -size 677x211 gradient:navy-orange -attenuate 3 +noise Gaussian -depth 8 ";
    for (const char *kind : {"PNG24:", "PNG32:", "PNG8:", "-colorspace Gray "}) {
        for (int filter = 0; filter <= 5; ++filter) {
            SCOPED_TRACE(std::string(kind) + " filter " + std::to_string(filter));
            const std::string path = dir.path("im.png");
            const std::string alpha =
                std::string(kind) == "PNG32:" ? "-alpha set -channel A -evaluate set 60% " : "";
            const bool prefixed = std::string(kind).back() == ':';
            run(source + alpha + "-define png:compression-filter=" + std::to_string(filter) + " " +
                (prefixed ? kind + path : kind + path));
            const Picture p = decode(path);
            ASSERT_EQ(p.rc, 0) << Pxk_err(p.rc);
            EXPECT_EQ(max_difference(canonical(p), magick_rgba(path)), 0);
        }
    }
}

void damaged_cases(TempDir &dir, const int h) {
    std::vector<std::uint8_t> samples;
    const int w = 401;
    const std::vector<std::uint8_t> raw = filtered_rows(w, h, 3, 0, samples);
    const std::vector<std::uint8_t> good = deflated(raw);
    const std::vector<std::uint8_t> clean = make_png(w, h, 2, good, 5000);
    // What every file here that decodes must decode to (ImageMagick refuses
    // some of them, such as a file without IEND).
    const std::string clean_path = dir.path("clean.png");
    write_file(clean_path, clean);
    const std::vector<std::uint16_t> want = magick_rgba(clean_path);
    // Offsets: the signature and IHDR are 33 bytes; the first IDAT's data
    // starts 8 bytes further.
    const std::size_t first_data = 33 + 8;

    struct Case {
        const char *what;
        std::vector<std::uint8_t> file;
        int want; // PXK_OK: decodes to the samples
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> f = clean;
        f.at(first_data + 100) ^= 0x40; // data changed, CRC left
        cases.push_back({"an IDAT failing its CRC", f, PXK_ERR_CORRUPT});
    }
    {
        std::vector<std::uint8_t> f = clean;
        f.at(first_data + 5000 * 3 + 12 * 2) ^= 0x01; // the third IDAT's CRC, its data intact
        cases.push_back({"a wrong CRC on intact data", f, PXK_ERR_CORRUPT});
    }
    {
        std::vector<std::uint8_t> bad_filter = raw;
        bad_filter[static_cast<std::size_t>(7) * (w * 3 + 1)] = 5;
        cases.push_back(
            {"an unknown filter type", make_png(w, h, 2, deflated(bad_filter), 5000), PXK_ERR_CORRUPT});
    }
    {
        std::vector<std::uint8_t> short_raw(raw.begin(), raw.end() - (w * 3 + 1) * 2);
        cases.push_back({"two rows missing", make_png(w, h, 2, deflated(short_raw), 5000), PXK_ERR_CORRUPT});
    }
    {
        std::vector<std::uint8_t> tail = good;
        tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7, 8});
        cases.push_back({"data behind the stream's end", make_png(w, h, 2, tail, 5000), PXK_OK});
    }
    {
        std::vector<std::uint8_t> longer = raw;
        longer.insert(longer.end(), raw.begin(), raw.begin() + (w * 3 + 1));
        cases.push_back({"a row too many", make_png(w, h, 2, deflated(longer), 5000), PXK_OK});
    }
    {
        std::vector<std::uint8_t> bad_check = good;
        bad_check.back() ^= 1; // the Adler-32 of the stream
        cases.push_back({"a wrong Adler-32", make_png(w, h, 2, bad_check, 5000), PXK_ERR_CORRUPT});
    }
    {
        // The IDAT run broken by a text chunk before its end.
        std::vector<std::uint8_t> f =
            make_png(w, h, 2, std::vector<std::uint8_t>(good.begin(), good.begin() + 5000), 5000);
        f.resize(f.size() - 12); // without IEND
        chunk(f, "tEXt", {'a', 0, 'b'});
        chunk(f, "IDAT", std::vector<std::uint8_t>(good.begin() + 5000, good.end()));
        chunk(f, "IEND", {});
        cases.push_back({"IDAT chunks split by another chunk", f, PXK_ERR_CORRUPT});
    }
    cases.push_back({"a window of 1 KiB", make_png(w, h, 2, deflated(raw, 6, 10), 5000), PXK_OK});
    {
        std::vector<std::uint8_t> f = clean;
        f.at(first_data + 1) ^= 0x01; // the zlib header's check
        cases.push_back({"a zlib header failing its check", f, PXK_ERR_CORRUPT});
    }
    {
        std::vector<std::uint8_t> stream = good;
        stream[1] = 0x20; // a preset dictionary asked for
        stream[1] = static_cast<std::uint8_t>(stream[1] + (31 - ((stream[0] << 8) | stream[1]) % 31) % 31);
        cases.push_back({"a preset dictionary", make_png(w, h, 2, stream, 5000), PXK_ERR_CORRUPT});
    }
    cases.push_back({"IDAT chunks of one byte", make_png(w, h, 2, good, 1), PXK_OK});
    {
        // After the first IDAT chunk (signature and IHDR, 33 bytes; the
        // chunk, 5012), an empty one.
        std::vector<std::uint8_t> f = clean, empty;
        chunk(empty, "IDAT", {});
        f.insert(f.begin() + 33 + 5012, empty.begin(), empty.end());
        cases.push_back({"an empty IDAT chunk among them", f, PXK_OK});
    }
    {
        std::vector<std::uint8_t> f(clean.begin(), clean.begin() + static_cast<long>(clean.size() / 2));
        cases.push_back({"the file cut in the image data", f, PXK_ERR_TRUNCATED});
    }
    {
        std::vector<std::uint8_t> f = clean;
        f.resize(f.size() - 12);
        cases.push_back({"the file ending after its image data, without IEND", f, PXK_OK});
    }
    // Stored blocks: the image data is larger than the picture.
    cases.push_back({"image data larger than the picture", make_png(w, h, 2, deflated(raw, 0), 65000), PXK_OK});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("damaged.png");
        write_file(path, c.file);
        const Picture p = decode(path);
        EXPECT_EQ(p.rc, c.want) << Pxk_err(p.rc);
        if (c.want == PXK_OK && p.rc == PXK_OK) {
            // Top row, first pixel: the samples are RGB, ours blue first.
            const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(w, 24));
            const std::uint8_t *top = p.data.data() + static_cast<std::size_t>(h - 1) * stride;
            EXPECT_EQ(top[0], samples[2]);
            EXPECT_EQ(top[2], samples[0]);
            EXPECT_EQ(max_difference(canonical(p), want), 0);
        }
    }
}

TEST(pxk_png_decode, DamagedImageDataIsAnsweredAsLibpngAnswersIt) {
    TempDir dir;
    // Within the first bytes, and beyond them.
    for (const int h : {53, 253}) {
        SCOPED_TRACE("height " + std::to_string(h));
        damaged_cases(dir, h);
    }
}

// A decode into memory fresh from the kernel, none of whose pages is
// present yet (as a host's new buffer for a picture).
Picture decode_fresh(const std::string &path) {
    Picture p;
    int type = -1;
    if ((p.rc = Pxk_guess_filetype(path.c_str(), &type)) != 0)
        return p;
    const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
    if (h < 0) {
        p.rc = PXK_ERR_OPEN;
        return p;
    }
    p.rc = Pxk_read_header(path.c_str(), h, type, &p.header, "");
    if (p.rc == 0)
        p.rc = Pxk_read_palette(h, type, &p.header, &p.palette);
    if (p.rc == 0) {
        const std::size_t size = static_cast<std::size_t>(pxk_row_stride(p.header.width, p.header.bpp)) *
                                 static_cast<std::size_t>(p.header.height);
        void *fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            p.rc = PXK_ERR_NOMEM;
        } else {
            p.rc = Pxk_read_data(h, type, &p.header, fresh);
            const auto *bytes = static_cast<const std::uint8_t *>(fresh);
            p.data.assign(bytes, bytes + size);
            munmap(fresh, size);
        }
    }
    Pxk_io_close(h);
    return p;
}

TEST(pxk_png_decode, LargePicturesDecodeTheSameAtEveryThreadCount) {
    TempDir dir;
    struct File {
        const char *what;
        int width, height, colour, channels;
    };
    // Outputs of about 9 MB, beyond which the decode takes other threads.
    const File files[] = {
        {"rgb", 1501, 2003, 2, 3},
        {"grey", 3001, 3002, 0, 1},
    };
    for (const File &f : files) {
        std::vector<std::uint8_t> samples;
        const std::vector<std::uint8_t> raw = filtered_rows(f.width, f.height, f.channels, 0, samples);
        const std::size_t raw_row = static_cast<std::size_t>(f.width * f.channels) + 1;
        std::vector<std::uint8_t> bad_filter = raw;
        bad_filter[raw_row * static_cast<std::size_t>(f.height) * 3 / 4 / raw_row * raw_row] = 7;
        const std::vector<std::uint8_t> short_raw(raw.begin(), raw.end() - static_cast<long>(raw_row * 3));
        struct Case {
            const char *what;
            std::vector<std::uint8_t> stream;
            int want;
        };
        const Case cases[] = {
            {"clean", deflated(raw), PXK_OK},
            {"an unknown filter type three quarters down", deflated(bad_filter), PXK_ERR_CORRUPT},
            {"three rows missing", deflated(short_raw), PXK_ERR_CORRUPT},
        };
        for (const Case &c : cases) {
            const std::string path = dir.path("large.png");
            write_file(path, make_png(f.width, f.height, f.colour, c.stream, 1 << 16));
            std::optional<Picture> first;
            for (const int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::string(f.what) + ", " + c.what + ", " + std::to_string(threads) + " threads");
                const ThreadLimit limit(threads);
                Picture p = decode_fresh(path);
                ASSERT_EQ(p.rc, c.want) << Pxk_err(p.rc);
                if (c.want != PXK_OK)
                    continue;
                if (!first) {
                    EXPECT_EQ(max_difference(canonical(p), magick_rgba(path)), 0);
                    first = std::move(p);
                } else {
                    EXPECT_TRUE(p.data == first->data);
                }
            }
        }
    }
}

} // namespace
