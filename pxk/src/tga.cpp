// Truevision TGA, our own code: small, and the format has no library
// worth a dependency.
//
// Reads image types 1, 2, 3 (colour-mapped, true colour, grey) and their
// run-length variants 9, 10, 11: 8-bit indices into a colour map of 15,
// 16, 24 or 32-bit entries, 8-bit grey, and 15, 16, 24 and 32-bit true
// colour, stored from the bottom row (the default) or the top row, left to
// right or right to left. Colour-mapped and grey pictures come out as 8 bpp
// with their palette (a grey ramp for grey); 15, 16 and 24-bit pictures as
// 24 bpp; 32-bit pictures as 32 bpp when the descriptor gives them alpha
// bits, else as 24 bpp (the fourth byte is then undefined by the format).
// The attribute bit of 16-bit pixels is not read as alpha.
//
// Uncompressed files keep only their first bytes in memory and read their
// rows with preadv: straight into the output where the file's pixels are
// already ours (8-bit, 24-bit, 32-bit with alpha, left to right), else
// through a band buffer converted on the way. Run-length files, and a
// header or colour map beyond the first bytes, are read whole.
//
// Writes run-length encoded files: 8 bpp as grey (type 11) when the palette
// is grey, else colour-mapped (type 9, 24-bit map of 256 entries); 24 and
// 32 bpp as true colour (type 10, 32 bpp with 8 alpha bits). Rows go out
// bottom first, packets never cross a row, and the TGA 2.0 footer closes
// the file.
#include "private.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pxk {
namespace {

constexpr std::size_t kHeaderSize = 18;

struct TgaHeader {
    unsigned id_length = 0;
    unsigned map_type = 0;
    unsigned image_type = 0;
    unsigned map_first = 0;
    unsigned map_length = 0;
    unsigned map_bits = 0;
    int width = 0;
    int height = 0;
    unsigned depth = 0;
    unsigned alpha_bits = 0;
    bool right_to_left = false;
    bool top_down = false;
    std::size_t map_offset = 0;
    std::size_t data_offset = 0;
    bool rle() const { return image_type >= 9; }
    unsigned kind() const { return image_type & 7u; } // 1 mapped, 2 true colour, 3 grey
    std::size_t pixel_bytes() const { return (depth + 7) / 8; }
};

// 15/16-bit pixels: ARRRRRGG GGGBBBBB, little-endian.
PaletteEntry from_555(unsigned v) {
    auto five = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    return {five((v >> 10) & 31u), five((v >> 5) & 31u), five(v & 31u)};
}

PaletteEntry map_entry(const std::uint8_t *p, unsigned bits) {
    if (bits <= 16)
        return from_555(static_cast<unsigned>(p[0] | (p[1] << 8)));
    return {p[2], p[1], p[0]};
}

// The header at the start of f; `size` is the whole file's size (f may be
// only its first bytes, which must then hold the colour map).
TgaHeader parse(Bytes f, std::uint64_t size, Info &info) {
    // TGA has no signature: the header is judged by what it may hold.
    if (f.size() < kHeaderSize)
        fail(PXK_ERR_NOT_TYPE);
    TgaHeader h;
    h.id_length = f[0];
    h.map_type = f[1];
    h.image_type = f[2];
    h.map_first = le16(f, 3);
    h.map_length = le16(f, 5);
    h.map_bits = f[7];
    h.width = static_cast<int>(le16(f, 12));
    h.height = static_cast<int>(le16(f, 14));
    h.depth = f[16];
    h.alpha_bits = f[17] & 15u;
    h.right_to_left = (f[17] & 0x10) != 0;
    h.top_down = (f[17] & 0x20) != 0;
    const unsigned k = h.kind();
    if (h.map_type > 1 || (h.image_type != k && h.image_type != k + 8) || k < 1 || k > 3 ||
        (f[17] & 0xC0) != 0)
        fail(PXK_ERR_NOT_TYPE);
    if (h.map_type == 1 && h.map_bits != 15 && h.map_bits != 16 && h.map_bits != 24 && h.map_bits != 32)
        fail(PXK_ERR_NOT_TYPE);
    switch (k) {
    case 1:
        if (h.map_type != 1 || h.map_length == 0)
            fail(PXK_ERR_CORRUPT);
        if (h.depth != 8)
            fail(PXK_ERR_UNSUPPORTED); // 16-bit indices need more than 256 colours
        info.bpp = 8;
        break;
    case 2:
        if (h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
            fail(PXK_ERR_UNSUPPORTED);
        info.bpp = h.depth == 32 && h.alpha_bits > 0 ? 32 : 24;
        break;
    default:
        if (h.depth != 8)
            fail(PXK_ERR_UNSUPPORTED);
        info.bpp = 8;
        break;
    }
    check_dimensions(h.width, h.height, info.bpp);
    info.width = h.width;
    info.height = h.height;
    h.map_offset = kHeaderSize + h.id_length;
    const std::size_t map_size =
        h.map_type == 1 ? h.map_length * static_cast<std::size_t>((h.map_bits + 7) / 8) : 0;
    h.data_offset = h.map_offset + map_size;
    if (h.data_offset > f.size())
        fail(PXK_ERR_TRUNCATED);
    // What the data can hold at most: raw pixels take their bytes each, and
    // a run-length packet of at most 128 pixels a header byte and one pixel.
    const std::size_t pixels = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
    const std::uint64_t available = size - h.data_offset;
    const std::size_t need =
        h.rle() ? (pixels + 127) / 128 * (1 + h.pixel_bytes()) : pixels * h.pixel_bytes();
    if (available < need)
        fail(PXK_ERR_TRUNCATED);
    if (k == 1) {
        const std::uint8_t *map = f.data() + h.map_offset;
        const std::size_t entry = (h.map_bits + 7) / 8;
        for (unsigned i = 0; i < h.map_length && h.map_first + i < 256; ++i)
            info.palette.entries[h.map_first + i] = map_entry(map + i * entry, h.map_bits);
        info.palette_size = static_cast<int>(std::min(256u, h.map_first + h.map_length));
    } else if (k == 3) {
        grey_palette(info, 8);
    }
    return h;
}

void tga_info(Bytes f, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    parse(f, f.size(), info);
}

// One file pixel into the output layout.
void put_pixel(std::uint8_t *dst, const std::uint8_t *src, const TgaHeader &h, int bpp) {
    if (bpp == 8) {
        dst[0] = src[0];
    } else if (h.depth <= 16) {
        const PaletteEntry e = from_555(static_cast<unsigned>(src[0] | (src[1] << 8)));
        dst[0] = e.blue;
        dst[1] = e.green;
        dst[2] = e.red;
    } else {
        std::memcpy(dst, src, static_cast<std::size_t>(bpp / 8)); // blue, green, red (, alpha)
    }
}

// A row of w file pixels into the output layout, mirrored when the file
// stores right to left.
void convert_row(std::uint8_t *dst, const std::uint8_t *src, const TgaHeader &h, int bpp, std::size_t w) {
    const std::size_t in_bytes = h.pixel_bytes();
    const auto out_bytes = static_cast<std::size_t>(bpp / 8);
    for (std::size_t x = 0; x < w; ++x, src += in_bytes)
        put_pixel(dst + (h.right_to_left ? w - 1 - x : x) * out_bytes, src, h, bpp);
}

// Where the file's row fy goes: its offset in out, which holds the bottom
// row first.
std::size_t row_offset(const TgaHeader &h, std::size_t fy, std::size_t stride) {
    const auto rows = static_cast<std::size_t>(h.height);
    return (h.top_down ? rows - 1 - fy : fy) * stride;
}

void tga_pixels(Bytes f, const Options &, const Info &expected, Pixels pixels) {
    Info info;
    const TgaHeader h = parse(f, f.size(), info);
    same_layout(expected, h.width, h.height, info.bpp);
    check_output(info, pixels);
    std::uint8_t *out = pixels.data();
    const std::size_t stride = row_stride(h.width, info.bpp);
    const std::size_t in_bytes = h.pixel_bytes();
    const auto out_bytes = static_cast<std::size_t>(info.bpp / 8);
    const auto w = static_cast<std::size_t>(h.width);
    const auto rows = static_cast<std::size_t>(h.height);
    // Pixel n of the file's order, placed by the origin bits.
    auto target = [&](std::size_t n) {
        const std::size_t fy = n / w, fx = n % w;
        const std::size_t x = h.right_to_left ? w - 1 - fx : fx;
        const std::size_t y_from_bottom = h.top_down ? rows - 1 - fy : fy;
        return out + y_from_bottom * stride + x * out_bytes;
    };
    const std::size_t total = w * rows;
    std::size_t p = h.data_offset;
    if (!h.rle()) {
        for (std::size_t fy = 0; fy < rows; ++fy, p += w * in_bytes)
            convert_row(out + row_offset(h, fy, stride), f.data() + p, h, info.bpp, w);
        return;
    }
    std::size_t n = 0;
    while (n < total) {
        if (p >= f.size())
            fail(PXK_ERR_TRUNCATED);
        const unsigned packet = f[p++];
        const std::size_t count = std::min<std::size_t>((packet & 0x7Fu) + 1, total - n);
        const bool run = (packet & 0x80u) != 0;
        const std::size_t bytes = run ? in_bytes : count * in_bytes;
        if (f.size() - p < bytes)
            fail(PXK_ERR_TRUNCATED);
        for (std::size_t i = 0; i < count; ++i, ++n)
            put_pixel(target(n), f.data() + p + (run ? 0 : i * in_bytes), h, info.bpp);
        p += bytes;
    }
}

void tga_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    if (parse_head(src, [&] { return parse(src.head(), src.size(), info); }).rle())
        throw NeedWholeFile{};
}

// The rows of an uncompressed file, a band of them a read: straight into
// their places in out when the file's pixel is already the output's, else
// into a band buffer that stays in the cache and is converted from there.
// Row padding is cleared here, as out is not zeroed.
void tga_pixels_direct(const FileSource &src, const Options &, const Info &expected, Pixels px) {
    Info info;
    const TgaHeader h = parse_head(src, [&] { return parse(src.head(), src.size(), info); });
    if (h.rle())
        throw NeedWholeFile{};
    same_layout(expected, h.width, h.height, info.bpp);
    check_output(info, px);
    const auto w = static_cast<std::size_t>(h.width);
    const auto rows = static_cast<std::size_t>(h.height);
    const std::size_t stride = row_stride(h.width, info.bpp);
    const std::size_t in_row = w * h.pixel_bytes();
    const std::size_t out_row = w * static_cast<std::size_t>(info.bpp / 8);
    const bool straight = !h.right_to_left && in_row == out_row;
    read_rows_in_bands(
        src, h.data_offset, in_row, rows, straight,
        [&](std::size_t fy) { return px.data() + row_offset(h, fy, stride); },
        [&](std::uint8_t *dst, const std::uint8_t *stored) {
            if (stored != nullptr)
                convert_row(dst, stored, h, info.bpp, w);
            std::memset(dst + out_row, 0, stride - out_row);
        });
}

int tga_count(Bytes f) {
    Info info;
    parse(f, f.size(), info);
    return 1;
}

// ---- writing ----

// Run-length packets of one row of pixels of `size` bytes each.
void rle_row(const std::uint8_t *row, std::size_t n, std::size_t size, std::vector<std::uint8_t> &out) {
    auto same = [&](std::size_t a, std::size_t b) {
        return std::memcmp(row + a * size, row + b * size, size) == 0;
    };
    std::size_t x = 0;
    while (x < n) {
        std::size_t run = 1;
        while (x + run < n && run < 128 && same(x, x + run))
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), row + x * size, row + (x + 1) * size);
            x += run;
            continue;
        }
        // A raw packet up to the next run of two equal pixels.
        std::size_t len = 1;
        while (x + len < n && len < 128 && !(x + len + 1 < n && same(x + len, x + len + 1)))
            ++len;
        out.push_back(static_cast<std::uint8_t>(len - 1));
        out.insert(out.end(), row + x * size, row + (x + len) * size);
        x += len;
    }
}

void tga_write(std::FILE *out, const char *, const Options &, const ImageView &img) {
    const bool mapped = img.bpp == 8;
    const bool grey = mapped && palette_is_grey(*img.palette, 256);
    std::uint8_t head[kHeaderSize] = {};
    head[1] = mapped && !grey ? 1 : 0;
    head[2] = grey ? 11 : mapped ? 9 : 10;
    if (head[1] == 1) {
        head[5] = 0; // 256 entries of 24 bits from index 0
        head[6] = 1;
        head[7] = 24;
    }
    head[12] = static_cast<std::uint8_t>(img.width);
    head[13] = static_cast<std::uint8_t>(img.width >> 8);
    head[14] = static_cast<std::uint8_t>(img.height);
    head[15] = static_cast<std::uint8_t>(img.height >> 8);
    head[16] = static_cast<std::uint8_t>(img.bpp);
    head[17] = img.bpp == 32 ? 8 : 0; // alpha bits; bottom-left origin
    if (img.width > 65535 || img.height > 65535)
        fail(PXK_ERR_TOO_LARGE);
    write_all(out, head, sizeof head);
    if (head[1] == 1) {
        std::uint8_t map[256 * 3];
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry &e = img.palette->entries[i];
            map[3 * static_cast<std::size_t>(i)] = e.blue;
            map[3 * static_cast<std::size_t>(i) + 1] = e.green;
            map[3 * static_cast<std::size_t>(i) + 2] = e.red;
        }
        write_all(out, map, sizeof map);
    }
    const auto w = static_cast<std::size_t>(img.width);
    const auto size = static_cast<std::size_t>(img.bpp / 8);
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> grey_row(grey ? w : 0);
    for (int y = img.height - 1; y >= 0; --y) { // bottom row first
        const std::uint8_t *row = img.row(y);
        if (grey) {
            // A grey palette need not be the identity ramp: write its levels.
            for (std::size_t x = 0; x < w; ++x)
                grey_row[x] = img.palette->entries[row[x]].red;
            row = grey_row.data();
        }
        packed.clear();
        rle_row(row, w, size, packed);
        write_all(out, packed.data(), packed.size());
    }
    static const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    write_all(out, footer, sizeof footer); // with its final NUL: 26 bytes
}

} // namespace

const Codec tga_codec = {tga_info, tga_pixels,      tga_count,        tga_write,
                         nullptr,  tga_info_direct, tga_pixels_direct};

} // namespace pxk
