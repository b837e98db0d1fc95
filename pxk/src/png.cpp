// PNG through libpng.
//
// Every colour type and bit depth is read, mapped to the nearest layout of
// the library at or above it: palette 1/4/8 bpp as they are (2-bit
// pictures as 4 bpp), a palette with transparency as 32 bpp, grey 1/2/4/8
// as 1/4/4/8 bpp with a grey palette, 16-bit grey as 48 bpp, grey with
// alpha as 32 or 64, RGB as 24 or 48, RGBA as 32 or 64; grey and RGB with
// a transparent level or colour (tRNS) as 32, or 64 at 16 bits, with that
// level or colour transparent. Writing (palette 1/4/8, 24, 32, 48 and 64
// bpp) lives in png_encode.cpp.
//
// The common files (8 bits, not interlaced, grey, palette, RGB or RGBA
// without tRNS) are decoded by png_decode.cpp from the header on, their
// image data read from the file in pieces as it is inflated; the others, and
// any file that path leaves (damaged or unusual image data), are read
// whole and decoded by libpng.
//
// libpng reports errors by longjmp: each setjmp sits in a small function
// whose locals are trivially destructible, and the C++ objects that own the
// libpng structures live in the callers.
#include "png_decode.h"
#include "private.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace pxk {
namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

struct ReadState {
    Bytes file;
    std::size_t pos = 0;
    bool truncated = false;
    int error = PXK_OK; // set before a longjmp out of our own callbacks
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto *st = static_cast<ReadState *>(png_get_io_ptr(png));
    if (st->file.size() - st->pos < n) {
        st->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, st->file.data() + st->pos, n);
    st->pos += n;
}

void error_fn(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void warning_fn(png_structp, png_const_charp) {}

class Reader {
  public:
    Reader() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_fn, warning_fn);
        if (png_ == nullptr)
            fail(PXK_ERR_NOMEM);
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            fail(PXK_ERR_NOMEM);
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// What read_header found, and how read_rows must set up libpng.
struct Layout {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour = 0, interlace = 0;
    bool trns = false;
    int bpp = 0;          // output depth
    bool repack2 = false; // 2-bit samples widened to 4 bpp by us
};

int read_header(Reader &r, ReadState &st, Layout &l) {
    png_structp png = r.png();
    png_infop info = r.info();
    if (setjmp(png_jmpbuf(png)))
        return st.truncated ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT;
    png_set_read_fn(png, &st, read_fn);
    // Our own limits apply after the header, so that a giant picture is
    // reported as too large rather than as corrupt.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, 64u << 20);
    // Every ancillary chunk but tRNS is skipped unread: pxk uses none of
    // them, and libpng would otherwise reserve a text or profile chunk's
    // whole declared length (up to 2 GiB) before any limit applies.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_get_IHDR(png, info, &l.width, &l.height, &l.bit_depth, &l.colour, &l.interlace, nullptr, nullptr);
    l.trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    return PXK_OK;
}

void choose_layout(Layout &l) {
    const bool wide = l.bit_depth == 16;
    switch (l.colour) {
    case PNG_COLOR_TYPE_PALETTE:
        l.bpp = l.trns ? 32 : palette_depth(l.bit_depth);
        break;
    case PNG_COLOR_TYPE_GRAY:
        // A transparent grey level makes the picture grey with alpha.
        l.bpp = l.trns ? (wide ? 64 : 32) : wide ? 48 : palette_depth(l.bit_depth);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        l.bpp = wide ? 64 : 32;
        break;
    case PNG_COLOR_TYPE_RGB:
        l.bpp = l.trns ? (wide ? 64 : 32) : wide ? 48 : 24;
        break;
    default:
        fail(PXK_ERR_CORRUPT);
    }
    l.repack2 = l.bit_depth == 2 && l.bpp == 4;
}

void setup_transforms(png_structp png, const Layout &l) {
    if (l.trns) {
        // The transparent palette entries or the one transparent grey
        // level or colour become an alpha channel (grey below 8 bits is
        // widened to 8 on the way).
        if (l.colour == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        png_set_tRNS_to_alpha(png);
    }
    if (l.bpp >= 24 && (l.colour == PNG_COLOR_TYPE_GRAY || l.colour == PNG_COLOR_TYPE_GRAY_ALPHA))
        png_set_gray_to_rgb(png);
    if (l.bpp >= 24)
        png_set_bgr(png);
    if (l.bit_depth == 16 && kLittleEndian)
        png_set_swap(png);
    if (l.repack2)
        png_set_packing(png);
    png_set_interlace_handling(png);
}

int read_rows(Reader &r, ReadState &st, const Layout &l, png_bytep *rows) {
    png_structp png = r.png();
    if (setjmp(png_jmpbuf(png)))
        return st.truncated ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT;
    setup_transforms(png, l);
    png_read_update_info(png, r.info());
    png_read_image(png, rows);
    return PXK_OK;
}

void open_png(Bytes f, Reader &r, ReadState &st, Layout &l) {
    if (f.size() < 8 || png_sig_cmp(f.data(), 0, 8) != 0)
        fail(PXK_ERR_NOT_TYPE);
    st.file = f;
    if (const int rc = read_header(r, st, l); rc != PXK_OK)
        fail(rc);
    choose_layout(l);
}

// The header from f, the whole file or its first bytes; `size` is the
// whole file's size.
void png_info_sized(Bytes f, std::uint64_t size, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    Reader r;
    ReadState st;
    Layout l;
    open_png(f, r, st, l);
    check_dimensions(l.width, l.height, l.bpp);
    // Deflate expands at most about 1032 times, so a header that asks for
    // more than that of the file's size cannot be honest: refuse it before
    // the caller allocates for it.
    const int channels = png_get_channels(r.png(), r.info());
    const auto raw = (static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(channels) *
                          static_cast<std::uint64_t>(l.bit_depth) +
                      7) /
                     8 * l.height;
    if (raw > 1100 * size + (1u << 20))
        fail(PXK_ERR_TRUNCATED);
    info.width = static_cast<int>(l.width);
    info.height = static_cast<int>(l.height);
    info.bpp = l.bpp;
    if (l.colour == PNG_COLOR_TYPE_PALETTE && l.bpp <= 8) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(r.png(), r.info(), &pal, &n) != 0) {
            n = std::min(n, 256);
            for (int i = 0; i < n; ++i)
                info.palette.entries[i] = {pal[i].red, pal[i].green, pal[i].blue};
            info.palette_size = n;
        }
    } else if (l.colour == PNG_COLOR_TYPE_GRAY && l.bpp <= 8) {
        grey_palette(info, l.bpp);
    }
}

void png_info(Bytes f, const Options &opt, Info &info) {
    png_info_sized(f, f.size(), opt, info);
}

// The header call needs only the chunks before the image data, mostly a
// few hundred bytes: the whole file is read by the data call alone.
void png_info_direct(const FileSource &src, const Options &opt, Info &info) {
    parse_head(src, [&] { png_info_sized(src.head(), src.size(), opt, info); });
}

// The layouts png_decode_fast reads: one byte a sample, 1, 3 or 4 samples a
// pixel as they come, rows one after the other.
bool fast_layout(const Layout &l) {
    if (l.bit_depth != 8 || l.interlace != PNG_INTERLACE_NONE || l.trns)
        return false;
    switch (l.colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return l.bpp == 8;
    case PNG_COLOR_TYPE_RGB:
        return l.bpp == 24;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return l.bpp == 32;
    default:
        return false;
    }
}

void png_pixels(Bytes f, const Options &, const Info &info, Pixels px) {
    Reader r;
    ReadState st;
    Layout l;
    open_png(f, r, st, l);
    same_layout(info, l.width, l.height, l.bpp);
    if (fast_layout(l) && png_decode_fast(f, {info.width, info.height, l.bpp / 8}, px))
        return;
    // libpng writes only the pixels of each row.
    std::memset(px.data(), 0, px.size());
    std::uint8_t *out = px.data();
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto h = static_cast<std::size_t>(info.height);
    std::vector<png_bytep> rows(h);
    std::vector<std::uint8_t> wide; // one byte per 2-bit sample
    if (l.repack2) {
        wide.resize(static_cast<std::size_t>(info.width) * h);
        for (std::size_t y = 0; y < h; ++y)
            rows[y] = wide.data() + y * static_cast<std::size_t>(info.width);
    } else {
        for (std::size_t y = 0; y < h; ++y)
            rows[y] = out + (h - 1 - y) * stride;
    }
    if (const int rc = read_rows(r, st, l, rows.data()); rc != PXK_OK)
        fail(rc);
    if (l.repack2) {
        // Grey 2-bit levels land on the 16-level grey ramp (0, 5, 10, 15);
        // palette indices stay as they are.
        const unsigned factor = l.colour == PNG_COLOR_TYPE_GRAY ? 5 : 1;
        for (std::size_t y = 0; y < h; ++y) {
            std::uint8_t *dst = out + (h - 1 - y) * stride;
            for (int x = 0; x < info.width; ++x)
                put_index(dst, x, 4, rows[y][x] * factor);
        }
    }
}

// The data call of a file whose header came from its first bytes: the fast
// path reads only the image data, straight into px; every other file is
// read whole, by png_pixels.
void png_pixels_direct(const FileSource &src, const Options &, const Info &info, Pixels px) {
    Layout l;
    parse_head(src, [&] {
        Reader r;
        ReadState st;
        open_png(src.head(), r, st, l);
    });
    same_layout(info, l.width, l.height, l.bpp);
    if (!fast_layout(l) || !png_decode_direct(src, {info.width, info.height, l.bpp / 8}, px))
        throw NeedWholeFile{};
}

int png_count(Bytes f) {
    Reader r;
    ReadState st;
    Layout l;
    open_png(f, r, st, l);
    return 1;
}

void png_colour(Bytes f, const Options &, ColourInfo &colour) {
    colour.icc = png_icc(f);
}

} // namespace

const Codec png_codec = {png_info,   png_pixels,      png_count,         png_write,
                         png_colour, png_info_direct, png_pixels_direct, true};

} // namespace pxk
