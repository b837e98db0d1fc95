// PNG image data without libpng: the IDAT chunks are found and checked
// (length, CRC) by a walk of our own, their data inflated by libdeflate in
// one call into the raw rows (a filter byte and the filtered samples
// each), and the rows unfiltered straight into the output.
//
// libdeflate decompresses whole buffers only, about 1.5 times as fast as
// zlib's streaming inflate; the price is the raw rows held at once (the
// picture's size plus a byte a row) and the IDAT data joined into one
// buffer when the file has several chunks (never more than the file).
//
// Unfiltering is per channel: each filter combines a byte with the bytes of
// the same channel to its left and above. So the rows are first copied
// into the output with red and blue exchanged (our layout is blue first),
// and then unfiltered there in place, against the row above already in the
// output. Up is a plain vector add; Sub, Average and Paeth depend on the
// pixel to the left, so for 3 and 4 bytes a pixel they go one pixel per
// SSE2 step, as libpng's Intel filters do; 1 byte a pixel stays scalar.
#include "png_decode.h"

#include "big_buffer.h"

#include <libdeflate.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#define PXK_PNG_SSE2 1
#endif

namespace pxk {
namespace {

std::uint32_t be32(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The data of the first run of IDAT chunks, each checked whole with its
// CRC; empty when a chunk is cut short or damaged.
bool find_idat(Bytes file, std::vector<Bytes> &parts) {
    std::size_t pos = 8;
    for (;;) {
        if (file.size() - pos < 12)
            return false;
        const std::uint32_t length = be32(file.data() + pos);
        if (length > 0x7FFFFFFFu || file.size() - pos - 12 < length)
            return false;
        const std::uint8_t *type = file.data() + pos + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (idat) {
            const std::uint32_t crc = be32(type + 4 + length);
            if (libdeflate_crc32(0, type, length + 4u) != crc)
                return false;
            parts.push_back(file.subspan(pos + 8, length));
        } else if (!parts.empty() || std::memcmp(type, "IEND", 4) == 0) {
            return !parts.empty();
        }
        pos += 12 + static_cast<std::size_t>(length);
    }
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// ---- unfiltering, in place: row holds the filtered bytes, above the row
// before it unfiltered (zeros for the first row), n bytes, bpp bytes a pixel.

void unfilter_sub(std::uint8_t *row, std::size_t n, std::size_t bpp) {
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
}

void unfilter_up(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
}

void unfilter_avg(std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    for (std::size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
}

std::uint8_t paeth(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int s = a + b - 2 * c;
    const int pc = s < 0 ? -s : s;
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void unfilter_paeth(std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    for (std::size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
}

#ifdef PXK_PNG_SSE2
// One pixel of 3 or 4 bytes in the low lanes of a register. The loads and
// stores touch exactly the pixel's bytes, and assemble 3 of them in a
// register: through a word in memory, the next load would wait for three
// small stores it cannot take its bytes from.
template <std::size_t B> __m128i load_pixel(const std::uint8_t *p) {
    if constexpr (B == 4) {
        int v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        std::uint16_t lo;
        std::memcpy(&lo, p, 2);
        return _mm_cvtsi32_si128(static_cast<int>(lo | (static_cast<unsigned>(p[2]) << 16)));
    }
}
template <std::size_t B> void store_pixel(std::uint8_t *p, __m128i x) {
    const auto v = static_cast<unsigned>(_mm_cvtsi128_si32(x));
    if constexpr (B == 4) {
        std::memcpy(p, &v, 4);
    } else {
        const auto lo = static_cast<std::uint16_t>(v);
        std::memcpy(p, &lo, 2);
        p[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

template <std::size_t B> void sub_sse2(std::uint8_t *row, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + B <= n; i += B) {
        a = _mm_add_epi8(a, load_pixel<B>(row + i));
        store_pixel<B>(row + i, a);
    }
}

template <std::size_t B> void avg_sse2(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = load_pixel<B>(above + i);
        // pavgb rounds up; the filter's average rounds down.
        __m128i avg = _mm_avg_epu8(a, b);
        avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_pixel<B>(row + i), avg);
        store_pixel<B>(row + i, a);
    }
}

__m128i if_then_else(__m128i c, __m128i t, __m128i e) {
    return _mm_or_si128(_mm_and_si128(c, t), _mm_andnot_si128(c, e));
}
__m128i abs_epi16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

template <std::size_t B> void paeth_sse2(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // a: the pixel to the left, b: above, c: above left; 16 bits a lane.
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<B>(above + i), zero);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = abs_epi16(pa);
        pb = abs_epi16(pb);
        pc = abs_epi16(pc);
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            if_then_else(_mm_cmpeq_epi16(least, pa), a, if_then_else(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i x = _mm_add_epi8(load_pixel<B>(row + i), _mm_packus_epi16(nearest, nearest));
        store_pixel<B>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}
#endif

// Unfilters one row in place; false for an unknown filter type.
bool unfilter(int type, std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            sub_sse2<3>(row, n);
        else if (bpp == 4)
            sub_sse2<4>(row, n);
        else
#endif
            unfilter_sub(row, n, bpp);
        return true;
    case 2:
        unfilter_up(row, above, n);
        return true;
    case 3:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            avg_sse2<3>(row, above, n);
        else if (bpp == 4)
            avg_sse2<4>(row, above, n);
        else
#endif
            unfilter_avg(row, above, n, bpp);
        return true;
    case 4:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            paeth_sse2<3>(row, above, n);
        else if (bpp == 4)
            paeth_sse2<4>(row, above, n);
        else
#endif
            unfilter_paeth(row, above, n, bpp);
        return true;
    default:
        return false;
    }
}

// Inflates the zlib stream into the raw rows and unfilters them into out.
// The stream may lie in out itself: it is read whole before out is written.
bool inflate_unfilter(Bytes stream, const PngFastLayout &l, Pixels out) {
    // A window below 32 KiB: zlib would refuse distances beyond it, which
    // libdeflate does not check; such (small) files go to libpng.
    if (stream.size() < 2 || (stream[0] >> 4) != 7)
        return false;
    const auto w = static_cast<std::size_t>(l.width);
    const auto h = static_cast<std::size_t>(l.height);
    const auto bpp = static_cast<std::size_t>(l.channels);
    const std::size_t row_bytes = w * bpp;
    const std::size_t raw_size = (row_bytes + 1) * h;
    const BigBuffer raw(raw_size);
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (d == nullptr)
        throw std::bad_alloc();
    std::size_t used = 0, made = 0;
    // Data after the end of the stream is let be, as libpng does (with a
    // warning only).
    if (libdeflate_zlib_decompress_ex(d.get(), stream.data(), stream.size(), raw.data(), raw_size, &used,
                                      &made) != LIBDEFLATE_SUCCESS ||
        made != raw_size)
        return false;
    const std::size_t stride = row_stride(l.width, l.channels * 8);
    std::vector<std::uint8_t> zeros(row_bytes, 0);
    const std::uint8_t *above = zeros.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t *src = raw.data() + y * (row_bytes + 1);
        std::uint8_t *dst = out.data() + (h - 1 - y) * stride;
        if (bpp >= 3)
            copy_swap_rb8(dst, src + 1, w, l.channels);
        else
            std::memcpy(dst, src + 1, row_bytes);
        if (!unfilter(src[0], dst, above, row_bytes, bpp))
            return false;
        std::memset(dst + row_bytes, 0, stride - row_bytes);
        above = dst;
    }
    return true;
}

// The data of the first run of IDAT chunks read from src into dest, at
// most cap bytes, each chunk checked whole with its CRC as find_idat does;
// false where find_idat would answer false, or the data would not fit.
// Chunk by chunk, one read brings a chunk's data and the CRC and header
// behind it. Throws what src.read throws.
bool read_idat(const FileSource &src, std::uint8_t *dest, std::size_t cap, std::size_t &total) {
    const std::uint64_t size = src.size();
    std::uint64_t pos = 8;
    std::uint8_t header[8];
    if (size < pos + 12)
        return false;
    src.read(pos, std::array{iovec{header, 8}});
    total = 0;
    bool in_run = false;
    for (;;) {
        const std::uint32_t length = be32(header);
        if (length > 0x7FFFFFFFu || size - pos - 12 < length)
            return false;
        const bool idat = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (!idat && (in_run || std::memcmp(header + 4, "IEND", 4) == 0))
            return in_run;
        const std::uint64_t next = pos + 12 + length;
        // The CRC of this chunk and the next chunk's header (when the
        // file has one; a file ending here is left to libpng).
        std::uint8_t tail[12];
        if (size - next < 12)
            return false;
        if (idat) {
            if (cap - total < length)
                return false;
            src.read(pos + 8, std::array{iovec{dest + total, length}, iovec{tail, 12}});
            std::uint32_t crc = libdeflate_crc32(0, header + 4, 4);
            crc = libdeflate_crc32(crc, dest + total, length);
            if (crc != be32(tail))
                return false;
            total += length;
            in_run = true;
        } else {
            src.read(next - 4, std::array{iovec{tail, 12}});
        }
        std::memcpy(header, tail + 4, 8);
        pos = next;
    }
}

} // namespace

bool png_decode_fast(Bytes file, const PngFastLayout &l, Pixels out) {
    std::vector<Bytes> parts;
    if (!find_idat(file, parts))
        return false;
    Bytes stream = parts.front();
    std::vector<std::uint8_t> joined;
    if (parts.size() > 1) {
        std::size_t total = 0;
        for (const Bytes &p : parts)
            total += p.size();
        joined.reserve(total);
        for (const Bytes &p : parts)
            joined.insert(joined.end(), p.begin(), p.end());
        stream = Bytes(joined);
    }
    return inflate_unfilter(stream, l, out);
}

bool png_decode_direct(const FileSource &src, const PngFastLayout &l, Pixels out) {
    // The whole file is at hand already: nothing to read.
    if (src.head().size() >= src.size())
        return png_decode_fast(src.head(), l, out);
    try {
        // The compressed data mostly fit in the output, whose pages are
        // written anyway; only a file larger than the picture needs a
        // buffer of its own.
        BigBuffer own;
        std::uint8_t *dest = out.data();
        std::size_t cap = out.size();
        if (src.size() > cap) {
            own = BigBuffer(static_cast<std::size_t>(src.size()));
            dest = own.data();
            cap = own.size();
        }
        std::size_t total = 0;
        if (!read_idat(src, dest, cap, total))
            return false;
        return inflate_unfilter(Bytes(dest, total), l, out);
    } catch (const Error &) {
        // Cut short or unreadable now: the whole-file reader answers it.
        return false;
    }
}

} // namespace pxk
