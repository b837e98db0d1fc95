/*
 * Moves pictures between files, memory and one comparable form, so that tests can check the
 * library's readers and writers against each other and against ImageMagick. A picture is built by
 * synthetic or read by decode, written by encode, and then turned by canonical into 16-bit RGBA
 * with the top row first. The output of convert arrives in the same layout through magick_rgba,
 * and max_difference reduces two such vectors to one number. File and process trouble in the
 * helpers comes back as a result code, an empty value, a recorded test failure or, for the
 * temporary directory, an exception.
 */
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace pxk_test {

const std::string kMagick = "/usr/bin/convert-im6.q16 -limit thread 1";

// A negative type is guessed from the path; any other is used as given. The first step that fails
// leaves its code in rc and skips the reading steps after it, but an opened handle is still
// closed.
Picture decode(const std::string &path, const std::string &options, int type, std::size_t max_data) {
    Picture p;
    if (type < 0 && (p.rc = Pxk_guess_filetype(path.c_str(), &type)) != 0)
        return p;
    const int h = Pxk_io_open(path.c_str(), PXK_MODE_READ);
    if (h < 0) {
        p.rc = PXK_ERR_OPEN;
        return p;
    }
    p.rc = Pxk_read_header(path.c_str(), h, type, &p.header, options.c_str());
    if (p.rc == 0)
        p.rc = Pxk_read_palette(h, type, &p.header, &p.palette);
    const std::size_t size = static_cast<std::size_t>(pxk_row_stride(p.header.width, p.header.bpp)) *
                             static_cast<std::size_t>(p.header.height);
    // A picture larger than max_data keeps rc at 0 and its data empty, so a caller can look at the
    // header alone.
    if (p.rc == 0 && size <= max_data) {
        // The non-zero fill exposes bytes the reader leaves unwritten, such as row padding that
        // should have been cleared.
        p.data.assign(size, 0xAA);
        p.rc = Pxk_read_data(h, type, &p.header, p.data.data());
    }
    Pxk_io_close(h);
    return p;
}

int encode(const std::string &path, const Picture &pic, const std::string &options, int type) {
    if (type < 0) {
        if (const int rc = Pxk_guess_filetype(path.c_str(), &type); rc != 0)
            return rc;
    }
    const int h = Pxk_io_create(path.c_str(), PXK_MODE_CREATE);
    if (h < 0)
        return PXK_ERR_OPEN;
    // Only the size and depth are passed on; whatever else a decoded header holds stays behind,
    // and those fields reach the writer as zero.
    ImageHeader header{};
    header.width = pic.header.width;
    header.height = pic.header.height;
    header.bpp = pic.header.bpp;
    const int rc = Pxk_write(path.c_str(), h, type, &header, &pic.palette, pic.data.data(), options.c_str());
    Pxk_io_close(h);
    return rc;
}

std::vector<std::uint16_t> canonical(const Picture &pic) {
    const int w = pic.width(), h = pic.height(), bpp = pic.bpp();
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(w, bpp));
    std::vector<std::uint16_t> out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom first: with h = 3, output row 0 comes from stored row 2.
        const std::uint8_t *row = pic.data.data() + static_cast<std::size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            std::uint16_t px[4] = {0, 0, 0, 65535}; // r, g, b, a
            if (bpp <= 8) {
                unsigned v = 0;
                // The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1. At 4 bpp
                // even columns take the high half of the byte.
                if (bpp == 1)
                    v = (row[x / 8] >> (7 - x % 8)) & 1u;
                else if (bpp == 4)
                    v = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15u;
                else
                    v = row[x];
                const PaletteEntry &e = pic.palette.entries[v];
                // Multiplying by 257 spreads 8 bits evenly over 16, so 255 becomes 65535 and 0
                // stays 0.
                px[0] = static_cast<std::uint16_t>(e.red * 257);
                px[1] = static_cast<std::uint16_t>(e.green * 257);
                px[2] = static_cast<std::uint16_t>(e.blue * 257);
            } else if (bpp == 24 || bpp == 32) {
                const std::uint8_t *p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
                px[0] = static_cast<std::uint16_t>(p[2] * 257);
                px[1] = static_cast<std::uint16_t>(p[1] * 257);
                px[2] = static_cast<std::uint16_t>(p[0] * 257);
                if (bpp == 32)
                    px[3] = static_cast<std::uint16_t>(p[3] * 257);
            } else {
                // At 48 bpp the copy fills just three values, so alpha keeps its opaque preset.
                // Stored order is blue, green, red, hence the swap below.
                std::uint16_t v[4] = {0, 0, 0, 65535};
                std::memcpy(v, row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8),
                            static_cast<std::size_t>(bpp / 8));
                px[0] = v[2];
                px[1] = v[1];
                px[2] = v[0];
                px[3] = v[3];
            }
            out.insert(out.end(), px, px + 4);
        }
    }
    return out;
}

int max_difference(const std::vector<std::uint16_t> &a, const std::vector<std::uint16_t> &b) {
    // Empty input counts as a mismatch, so a convert run that yields nothing cannot pass for an
    // equal picture. The value lies far above the 255 that a real comparison can reach.
    if (a.size() != b.size() || a.empty())
        return 65536;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    // Converts to 8-bit steps, rounding up so that the slightest deviation shows: 0 gives 0, 1 and
    // 257 give 1, 258 gives 2.
    return (worst + 256) / 257;
}

Picture synthetic(int width, int height, int bpp, bool grey) {
    Picture p;
    p.header.width = width;
    p.header.height = height;
    p.header.bpp = bpp;
    const std::size_t stride = static_cast<std::size_t>(pxk_row_stride(width, bpp));
    // Zeroed bytes are needed by the 1 and 4 bpp cases, which OR their pixels in, and they leave
    // the row padding zero.
    p.data.assign(stride * static_cast<std::size_t>(height), 0);
    if (bpp <= 8) {
        const int n = 1 << bpp;
        for (int i = 0; i < n; ++i) {
            // Spans the full range at each depth: 0 and 255 at 1 bpp, steps of 17 at 4 bpp.
            const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
            p.palette.entries[i] = grey ? PaletteEntry{v, v, v}
                                        : PaletteEntry{v, static_cast<std::uint8_t>(255 - v),
                                                       static_cast<std::uint8_t>((i * 97 + 13) & 255)};
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = p.data.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const unsigned seed = static_cast<unsigned>(x * 7 + y * 13 + x * y);
            switch (bpp) {
            case 1:
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (((seed >> 1) & 1u) << (7 - x % 8)));
                break;
            case 4:
                row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | ((seed & 15u) << (x % 2 ? 0 : 4)));
                break;
            case 8:
                row[x] = static_cast<std::uint8_t>(seed);
                break;
            case 24:
            case 32: {
                std::uint8_t *q = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
                // Smooth enough for lossy writers, still distinct per channel.
                q[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                // The max keeps a picture one pixel wide or high from dividing by zero.
                q[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
                // Runs from 64 to at most 191, while alpha below stays between 56 and 255.
                q[2] = static_cast<std::uint8_t>((x + y) * 127 / std::max(1, width + height - 2) + 64);
                if (bpp == 32)
                    q[3] = static_cast<std::uint8_t>(255 - (x * 3 + y) % 200);
                break;
            }
            default: {
                std::uint16_t v[4] = {static_cast<std::uint16_t>(x * 65535 / std::max(1, width - 1)),
                                      static_cast<std::uint16_t>(y * 65535 / std::max(1, height - 1)),
                                      static_cast<std::uint16_t>(seed * 251 + 7),
                                      static_cast<std::uint16_t>(65535 - seed * 31)};
                std::memcpy(row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8), v,
                            static_cast<std::size_t>(bpp / 8));
            }
            }
        }
    }
    return p;
}

// A missing type fails the test and gives -1, which decode and encode would take as a request to
// guess from the path.
int type_index(const char *shortname) {
    int n = 0;
    Pxk_query_n_filetypes(&n);
    for (int i = 0; i < n; ++i) {
        FileTypeInfo info{};
        if (Pxk_query_filetype(i, &info) == 0 && std::strcmp(info.shortname, shortname) == 0)
            return i;
    }
    ADD_FAILURE() << "no file type " << shortname;
    return -1;
}

bool has_type_for(const std::string &name) {
    int type = -1;
    return Pxk_guess_filetype(name.c_str(), &type) == 0;
}

// Returns standard output as raw bytes, zeros included. A non-zero status is recorded as a
// failure, yet the output read so far is still returned.
std::string run(const std::string &command) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    std::array<char, 65536> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    // Releasing first leaves one pclose, whose status is needed here; the deleter covers an
    // exception while reading.
    const int status = pclose(pipe.release());
    if (status != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command;
    return out;
}

// Each sample arrives high byte first, so 0x12 0x34 becomes 0x1234. The quotes keep the shell from
// reading the frame brackets as a pattern.
std::vector<std::uint16_t> magick_rgba(const std::string &path, int frame) {
    const std::string raw = run(kMagick + " '" + path + "[" + std::to_string(frame) +
                                "]' -depth 16 -endian MSB rgba:- 2>/dev/null");
    std::vector<std::uint16_t> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint16_t>((static_cast<unsigned char>(raw[2 * i]) << 8) |
                                            static_cast<unsigned char>(raw[2 * i + 1]));
    return out;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pxk-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the name is final only after it succeeds.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    // The stream is flushed and closed on return, so the file can then be opened by path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace pxk_test
