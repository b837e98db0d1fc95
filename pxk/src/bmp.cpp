// BMP (Windows and OS/2 bitmaps), our own code.
//
// Reads the OS/2 core header, OS/2 version 2 headers cut short (16 to 36
// bytes) and the Windows headers of 40 to 124 bytes:
// uncompressed 1/4/8/16/24/32 bpp, RLE4, RLE8 and bit-field variants,
// bottom-up and top-down; and the same without the file header (a .dib as
// the Windows clipboard writes it). 16-bit and bit-field pixels come out as 24 bpp,
// or 32 when the file gives an alpha mask; 32-bit BI_RGB files keep only
// their colour (the fourth byte is unused in that variant). Writes
// uncompressed 1/4/8/24 with a 40-byte header and 32 bpp as bit fields
// with a V5 header, which is how other programs expect alpha.
//
// A BMP stores rows bottom row first, padded to 4 bytes, blue-green-red:
// the library's own layout, so the common cases are one copy per row.
#include "private.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace pxk {
namespace {

// Pixels an RLE picture may have beyond what its data could draw in runs.
constexpr std::uint64_t kRlePixelsFree = 1u << 24;
constexpr std::uint64_t kRlePixelsPerByte = 16384;

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

struct BmpHeader {
    std::uint32_t offset = 0;
    std::uint32_t header_size = 0;
    long long width = 0;
    long long height = 0;
    bool top_down = false;
    int bits = 0; // bits per pixel in the file
    std::uint32_t compression = BI_RGB;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha
};

// Where the colour table stands and how it is laid out, as the header says.
struct TableLayout {
    std::size_t at = 0;
    int entry = 4;             // bytes an entry: 3 after an OS/2 core header
    std::uint32_t colours = 0; // entries the header declares; 0 for all of them
};

bool is_rle(const BmpHeader &h) {
    return h.compression == BI_RLE8 || h.compression == BI_RLE4;
}

// The fields of the three kinds of header: the OS/2 core header, OS/2
// version 2 headers cut short, the Windows headers of 40 to 124 bytes.
TableLayout read_header(Bytes f, BmpHeader &h) {
    h.offset = le32(f, 10);
    h.header_size = le32(f, 14);
    TableLayout table;
    table.at = 14 + static_cast<std::size_t>(h.header_size);
    if (h.header_size == 12) {
        h.width = le16(f, 18);
        h.height = le16(f, 20);
        h.bits = static_cast<int>(le16(f, 24));
        table.entry = 3;
    } else if (h.header_size >= 16 && h.header_size < 40) {
        // OS/2 version 2 headers may stop after any field from the bit
        // count on; the fields there have the Windows places, the colour
        // table 4 bytes an entry.
        h.width = static_cast<std::int32_t>(le32(f, 18));
        h.height = static_cast<std::int32_t>(le32(f, 22));
        h.bits = static_cast<int>(le16(f, 28));
        if (h.header_size >= 20)
            h.compression = le32(f, 30);
        if (h.header_size >= 36)
            table.colours = le32(f, 46);
        // OS/2 numbers 3 and 4 are Huffman and RLE24, not bit fields.
        if (h.compression > BI_RLE4)
            fail(PXK_ERR_UNSUPPORTED);
    } else if (h.header_size >= 40 && h.header_size <= 124) {
        h.width = static_cast<std::int32_t>(le32(f, 18));
        h.height = static_cast<std::int32_t>(le32(f, 22));
        h.bits = static_cast<int>(le16(f, 28));
        h.compression = le32(f, 30);
        table.colours = le32(f, 46);
        if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
            const int n = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
            for (int i = 0; i < n; ++i)
                h.masks[i] = le32(f, 54 + 4 * static_cast<std::size_t>(i));
            if (h.header_size >= 56)
                h.masks[3] = le32(f, 66);
            // A 40-byte header keeps the masks behind it.
            if (h.header_size == 40)
                table.at += 4 * static_cast<std::size_t>(n);
        }
    } else {
        fail(PXK_ERR_CORRUPT);
    }
    return table;
}

// Row order, and the compressions read with the depths they need.
void check_compression(BmpHeader &h) {
    if (h.height < 0) {
        h.top_down = true;
        h.height = -h.height;
    }
    const bool rle = is_rle(h);
    if ((h.compression == BI_RLE8 && h.bits != 8) || (h.compression == BI_RLE4 && h.bits != 4) ||
        (rle && h.top_down))
        fail(PXK_ERR_CORRUPT);
    if (h.compression != BI_RGB && !rle && h.compression != BI_BITFIELDS &&
        h.compression != BI_ALPHABITFIELDS)
        fail(PXK_ERR_UNSUPPORTED);
}

// The depth delivered for the file's bits and compression (16-bit BI_RGB
// gets its implied 5-5-5 masks here), after the checks that depend on it.
int delivered_bpp(BmpHeader &h) {
    int bpp = 0;
    switch (h.bits) {
    case 1:
    case 4:
    case 8:
        bpp = h.bits;
        break;
    case 16:
        if (h.compression == BI_RGB) {
            h.masks[0] = 0x7C00;
            h.masks[1] = 0x03E0;
            h.masks[2] = 0x001F;
        }
        bpp = h.masks[3] != 0 ? 32 : 24;
        break;
    case 24:
        if (h.compression != BI_RGB)
            fail(PXK_ERR_CORRUPT);
        bpp = 24;
        break;
    case 32:
        if (h.compression == BI_RGB) {
            bpp = 24;
        } else {
            bpp = h.masks[3] != 0 ? 32 : 24;
        }
        break;
    default:
        fail(PXK_ERR_CORRUPT);
    }
    const bool rle = is_rle(h);
    if ((h.bits <= 8 && h.compression != BI_RGB && !rle) || (h.bits > 8 && rle))
        fail(PXK_ERR_CORRUPT);
    if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
        for (int i = 0; i < 3; ++i)
            if (h.masks[i] == 0)
                fail(PXK_ERR_CORRUPT);
    }
    return bpp;
}

// The colour table of a palette picture: as many entries as the header
// declares, at most 2^bits.
void read_colour_table(Bytes f, const BmpHeader &h, const TableLayout &table, Info &info) {
    if (h.bits > 8)
        return;
    const std::uint32_t max = 1u << h.bits;
    const std::uint32_t n = table.colours == 0 || table.colours > max ? max : table.colours;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = table.at + i * static_cast<std::size_t>(table.entry);
        if (at + 3 > f.size())
            fail(PXK_ERR_TRUNCATED);
        info.palette.entries[i] = {f[at + 2], f[at + 1], f[at]};
    }
    info.palette_size = static_cast<int>(n);
}

// Whether the file could hold the pixel data the header asks for; checked
// now so that a header claiming a large picture in a small file fails
// before the caller allocates for it.
void check_data_size(const BmpHeader &h, std::uint64_t size, const Info &info) {
    if (h.offset > size)
        fail(PXK_ERR_TRUNCATED);
    if (!is_rle(h)) {
        // Uncompressed data must be all there.
        const std::size_t stride = row_stride(info.width, h.bits);
        const std::size_t need =
            stride * static_cast<std::size_t>(info.height - 1) +
            (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(h.bits) + 7) / 8;
        if (size - h.offset < need)
            fail(PXK_ERR_TRUNCATED);
    } else {
        // Run-length data has no fixed size, but two bytes draw at most 255
        // pixels, and pictures that leave most of themselves to skips and
        // early ends are rare: a header asking for far more than the data
        // could draw is refused.
        const auto pixels = static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
        if (pixels > kRlePixelsFree + kRlePixelsPerByte * (size - h.offset))
            fail(PXK_ERR_TRUNCATED);
    }
}

// The header at the start of f; `size` is the whole file's size (f may be
// only its first bytes).
BmpHeader parse(Bytes f, std::uint64_t size, Info &info) {
    if (f.size() < 2 || f[0] != 'B' || f[1] != 'M')
        fail(PXK_ERR_NOT_TYPE);
    BmpHeader h;
    const TableLayout table = read_header(f, h);
    check_compression(h);
    info.bpp = delivered_bpp(h);
    check_dimensions(h.width, h.height, info.bpp);
    info.width = static_cast<int>(h.width);
    info.height = static_cast<int>(h.height);
    read_colour_table(f, h, table, info);
    check_data_size(h, size, info);
    return h;
}

// A device-independent bitmap without its file header, as the Windows
// clipboard holds one and saves it (.dib): it starts with the size of its
// info header, and planes 1 and a bit count follow. Told apart by content,
// as a file starting "BM" is a whole bitmap.
bool headerless_dib(Bytes f) {
    if (f.size() < 16 || (f[0] == 'B' && f[1] == 'M'))
        return false;
    const std::uint32_t hs = le32(f, 0);
    const bool core = hs == 12;
    if (!core && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return false;
    const std::uint32_t planes = le16(f, core ? 8 : 12);
    const std::uint32_t bits = le16(f, core ? 10 : 14);
    return planes == 1 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// The same bitmap with the file header it lacks in front: the pixels
// follow the info header, its bit-field masks and its colour table.
std::vector<std::uint8_t> with_file_header(Bytes f) {
    const std::uint32_t hs = le32(f, 0);
    const bool core = hs == 12;
    const std::uint32_t bits = le16(f, core ? 10 : 14);
    std::uint64_t offset = 14 + static_cast<std::uint64_t>(hs);
    if (!core) {
        const std::uint32_t compression = le32(f, 16);
        if (hs == 40 && compression == BI_BITFIELDS)
            offset += 12;
        else if (hs == 40 && compression == BI_ALPHABITFIELDS)
            offset += 16;
        const std::uint32_t used = le32(f, 32);
        const std::uint64_t colours = used != 0 ? used : bits <= 8 ? (1u << bits) : 0;
        offset += 4 * std::min<std::uint64_t>(colours, 1u << 16);
    } else if (bits <= 8) {
        offset += 3 * (std::uint64_t{1} << bits);
    }
    std::vector<std::uint8_t> whole(14 + f.size());
    const std::uint64_t total = whole.size();
    const std::uint8_t head[14] = {'B',
                                   'M',
                                   static_cast<std::uint8_t>(total),
                                   static_cast<std::uint8_t>(total >> 8),
                                   static_cast<std::uint8_t>(total >> 16),
                                   static_cast<std::uint8_t>(total >> 24),
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(offset),
                                   static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset >> 16),
                                   static_cast<std::uint8_t>(offset >> 24)};
    std::memcpy(whole.data(), head, 14);
    std::memcpy(whole.data() + 14, f.data(), f.size());
    return whole;
}

void bmp_info(Bytes f, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    if (headerless_dib(f)) {
        const std::vector<std::uint8_t> whole = with_file_header(f);
        parse(whole, whole.size(), info);
        return;
    }
    parse(f, f.size(), info);
}

// Scale a bit-field channel to 8 bits.
struct Field {
    int shift = 0;
    int bits = 0;
    explicit Field(std::uint32_t mask) {
        if (mask != 0) {
            shift = std::countr_zero(mask);
            bits = std::popcount(mask);
            if (bits > 8) { // keep the 8 most significant bits
                shift += bits - 8;
                bits = 8;
            }
        }
    }
    std::uint8_t get(std::uint32_t v) const {
        if (bits == 0)
            return 255;
        const std::uint32_t x = (v >> shift) & ((1u << bits) - 1u);
        return static_cast<std::uint8_t>(x * 255u / ((1u << bits) - 1u));
    }
};

void decode_rle(Bytes f, const BmpHeader &h, const Info &info, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    std::size_t p = h.offset;
    int x = 0;
    int y = 0; // counted from the bottom, as the file stores rows
    auto put = [&](unsigned v) {
        if (x < info.width && y < info.height)
            put_index(out + static_cast<std::size_t>(y) * stride, x, info.bpp, v);
        ++x;
    };
    auto byte = [&]() -> unsigned {
        if (p >= f.size())
            fail(PXK_ERR_TRUNCATED);
        return f[p++];
    };
    while (y < info.height) {
        const unsigned n = byte();
        const unsigned v = byte();
        if (n > 0) {
            for (unsigned i = 0; i < n; ++i)
                put(h.compression == BI_RLE8 ? v : (i % 2 == 0 ? v >> 4 : v & 15u));
        } else if (v == 0) { // end of line
            x = 0;
            ++y;
        } else if (v == 1) { // end of bitmap
            return;
        } else if (v == 2) { // delta
            x += static_cast<int>(byte());
            y += static_cast<int>(byte());
        } else { // absolute run of v pixels, padded to 16 bits
            const std::size_t start = p;
            unsigned b = 0;
            for (unsigned i = 0; i < v; ++i) {
                if (h.compression == BI_RLE8) {
                    put(byte());
                } else {
                    if (i % 2 == 0)
                        b = byte();
                    put(i % 2 == 0 ? b >> 4 : b & 15u);
                }
            }
            if ((p - start) % 2 != 0)
                byte();
        }
        if (x > 2 * PXK_MAX_DIMENSION) // a run of deltas cannot loop forever, but keep x bounded
            x = 2 * PXK_MAX_DIMENSION;
    }
}

void bmp_pixels(Bytes f, const Options &opt, const Info &expected, Pixels px);

void dib_pixels(Bytes f, const Options &opt, const Info &expected, Pixels px) {
    const std::vector<std::uint8_t> whole = with_file_header(f);
    bmp_pixels(whole, opt, expected, px);
}

void bmp_pixels(Bytes f, const Options &opt, const Info &expected, Pixels px) {
    if (headerless_dib(f)) {
        dib_pixels(f, opt, expected, px);
        return;
    }
    Info info;
    const BmpHeader h = parse(f, f.size(), info);
    same_layout(expected, info.width, info.height, info.bpp);
    std::uint8_t *out = px.data();
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4) {
        decode_rle(f, h, info, out);
        return;
    }
    const std::size_t in_stride = row_stride(info.width, h.bits);
    const std::size_t out_stride = row_stride(info.width, info.bpp);
    const auto w = static_cast<std::size_t>(info.width);
    for (int y = 0; y < info.height; ++y) {
        const int file_row = h.top_down ? info.height - 1 - y : y; // y counted from the bottom
        const std::uint8_t *src = f.data() + h.offset + static_cast<std::size_t>(file_row) * in_stride;
        std::uint8_t *dst = out + static_cast<std::size_t>(y) * out_stride;
        // The last row may lack its padding.
        const std::size_t avail =
            std::min(in_stride, f.size() - (h.offset + static_cast<std::size_t>(file_row) * in_stride));
        if (h.bits == info.bpp && h.compression == BI_RGB) {
            std::memcpy(dst, src, std::min(avail, out_stride));
        } else if (h.bits == 32 && h.compression == BI_RGB) {
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, src + 4 * x, 3);
        } else {
            const Field r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]);
            const int channels = info.bpp / 8;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t v = h.bits == 16
                                            ? static_cast<std::uint32_t>(src[2 * x] | (src[2 * x + 1] << 8))
                                            : le32(f, static_cast<std::size_t>(src - f.data()) + 4 * x);
                std::uint8_t *d = dst + static_cast<std::size_t>(channels) * x;
                d[0] = b.get(v);
                d[1] = g.get(v);
                d[2] = r.get(v);
                if (channels == 4)
                    d[3] = a.get(v);
            }
        }
    }
}

// The layouts bmp_pixels_direct reads; the others are read whole from the
// header call on, so that the data call decodes the bytes it saw.
bool direct_layout(const BmpHeader &h, const Info &info) {
    return h.compression == BI_RGB && h.bits == info.bpp;
}

void bmp_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    if (headerless_dib(src.head()))
        throw NeedWholeFile{}; // read whole, with the file header put in front
    if (!direct_layout(parse_head(src, [&] { return parse(src.head(), src.size(), info); }), info))
        throw NeedWholeFile{};
}

// Uncompressed rows already in the library's layout (1, 4, 8 and 24 bpp)
// read straight into out: bottom-up files in one read, top-down ones a
// part per row. The padding is the file's, as bmp_pixels copies it; what
// the last row of the file lacks of it is cleared. Other variants are left
// to bmp_pixels.
void bmp_pixels_direct(const FileSource &src, const Options &, const Info &expected, Pixels px) {
    if (headerless_dib(src.head()))
        throw NeedWholeFile{};
    Info info;
    const BmpHeader h = parse_head(src, [&] { return parse(src.head(), src.size(), info); });
    if (!direct_layout(h, info))
        throw NeedWholeFile{};
    same_layout(expected, info.width, info.height, info.bpp);
    check_output(info, px);
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto height = static_cast<std::size_t>(info.height);
    // parse checked that the file holds all rows but the last one's padding.
    const std::uint64_t there = src.size() - h.offset;
    const std::size_t last =
        static_cast<std::size_t>(std::min<std::uint64_t>(stride, there - stride * (height - 1)));
    std::vector<iovec> parts;
    if (!h.top_down) {
        parts.push_back({px.data(), stride * (height - 1) + last});
    } else {
        for (std::size_t y = 0; y < height; ++y) // file order: the top row first
            parts.push_back({px.data() + (height - 1 - y) * stride, y + 1 < height ? stride : last});
    }
    src.read(h.offset, parts);
    std::uint8_t *last_row = px.data() + (h.top_down ? 0 : height - 1) * stride;
    std::memset(last_row + last, 0, stride - last);
}

int bmp_count(Bytes f) {
    Info info;
    bmp_info(f, Options{}, info);
    return 1;
}

void put16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t *p, std::uint32_t v) {
    put16(p, v & 0xFFFFu);
    put16(p + 2, v >> 16);
}

void bmp_write(std::FILE *out, const char *, const Options &, const ImageView &img) {
    const bool v5 = img.bpp == 32;
    const std::uint32_t header_size = v5 ? 124 : 40;
    const std::uint32_t colours = img.bpp <= 8 ? 1u << img.bpp : 0;
    const std::uint32_t offset = 14 + header_size + 4 * colours;
    const std::size_t data_size = img.stride * static_cast<std::size_t>(img.height);
    std::uint8_t head[14 + 124] = {};
    head[0] = 'B';
    head[1] = 'M';
    // Sizes beyond 32 bits cannot occur: the data size is checked below 2^31.
    put32(head + 2, static_cast<std::uint32_t>(offset + data_size));
    put32(head + 10, offset);
    std::uint8_t *ih = head + 14;
    put32(ih, header_size);
    put32(ih + 4, static_cast<std::uint32_t>(img.width));
    put32(ih + 8, static_cast<std::uint32_t>(img.height));
    put16(ih + 12, 1);
    put16(ih + 14, static_cast<std::uint32_t>(img.bpp));
    put32(ih + 16, v5 ? BI_BITFIELDS : BI_RGB);
    put32(ih + 20, static_cast<std::uint32_t>(data_size));
    put32(ih + 24, 2835); // 72 dpi
    put32(ih + 28, 2835);
    put32(ih + 32, colours);
    if (v5) {
        put32(ih + 40, 0x00FF0000u);
        put32(ih + 44, 0x0000FF00u);
        put32(ih + 48, 0x000000FFu);
        put32(ih + 52, 0xFF000000u);
        put32(ih + 56, 0x73524742u); // 'sRGB'
        put32(ih + 108, 4);          // LCS_GM_IMAGES
    }
    write_all(out, head, 14 + header_size);
    if (colours != 0) {
        std::uint8_t pal[4 * 256] = {};
        for (std::uint32_t i = 0; i < colours; ++i) {
            std::uint8_t *q = pal + 4 * static_cast<std::size_t>(i);
            q[0] = img.palette->entries[i].blue;
            q[1] = img.palette->entries[i].green;
            q[2] = img.palette->entries[i].red;
        }
        write_all(out, pal, 4 * static_cast<std::size_t>(colours));
    }
    write_all(out, img.data, data_size);
}

} // namespace

const Codec bmp_codec = {bmp_info, bmp_pixels,      bmp_count,        bmp_write,
                         nullptr,  bmp_info_direct, bmp_pixels_direct};

} // namespace pxk
