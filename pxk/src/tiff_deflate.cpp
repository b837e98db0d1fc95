// Deflate strips of 8-bit grey, palette, RGB and RGBA samples (pixels
// interleaved), decoded by us instead of through libtiff's strip reader:
// each strip's bytes are read into a buffer reused from strip to strip (or
// used where they lie, for bytes in memory), inflated whole by libdeflate
// into a strip buffer that stays in cache, and the horizontal predictor is
// undone as each row is written to the output, blue first. libtiff would
// take three passes over every strip for that (its inflate into our
// buffer, its predictor, our conversion).
//
// Only clean strips take this way: one whose byte count libtiff would
// question, or whose data does not inflate to exactly the strip's rows
// (damaged, too short, too long, a bad checksum), is read by libtiff as
// before, so its answer for such a strip stays libtiff's.
#include "tiff_internal.h"

#include <libdeflate.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pxk::tiff {
namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// The layouts taken here: what convert_row makes of them is a copy (grey,
// palette) or a copy with red and blue swapped (RGB, RGBA).
bool deflate_layout(TIFF *t, const Page &p, std::uint16_t &predictor) {
    std::uint16_t compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) || TIFFIsTiled(t) ||
        fill != FILLORDER_MSB2LSB || p.kind != Kind::plain || p.bps != 8 || p.file_bps != 8 || p.is_signed)
        return false;
    predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
    if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL)
        return false;
    if (p.spp == 1)
        return p.bpp == 8;
    return p.photometric == PHOTOMETRIC_RGB && p.planar == PLANARCONFIG_CONTIG &&
           ((p.spp == 3 && p.bpp == 24) || (p.spp == 4 && p.bpp == 32));
}

// One row of C-byte pixels (C = 1, 3 or 4), each sample stored as the
// difference from the one to its left (the first as it is), summed up and
// written blue first for 3 and 4.
template <int C> void undo_predictor_scalar(const std::uint8_t *src, std::size_t width, std::uint8_t *dst,
                                            std::uint8_t (&sum)[4]) {
    for (std::size_t x = 0; x < width; ++x, src += C, dst += C) {
        for (int c = 0; c < C; ++c)
            sum[c] = static_cast<std::uint8_t>(sum[c] + src[c]);
        if constexpr (C == 1) {
            dst[0] = sum[0];
        } else {
            dst[0] = sum[2];
            dst[1] = sum[1];
            dst[2] = sum[0];
            if constexpr (C == 4)
                dst[3] = sum[3];
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, a vector of whole pixels at a time: the running sums within the
// vector by shifted adds (log2 of the pixels in it steps), the last
// pixel's sums of the vector before added to every pixel, then the samples
// put in blue-first order. A vector of 3-byte pixels holds five and one
// byte of the next pixel, which the next store writes again; so the loop
// stops while a pixel is left after the vector. Answers the pixels done.
template <int C>
__attribute__((target("ssse3"))) std::size_t undo_predictor_ssse3(const std::uint8_t *src, std::size_t width,
                                                                  std::uint8_t *dst, std::uint8_t (&sum)[4]) {
    constexpr std::size_t step = C == 3 ? 5 : 16 / C;
    const __m128i last = C == 1   ? _mm_set1_epi8(15)
                         : C == 3 ? _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12)
                                  : _mm_setr_epi8(12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15);
    const __m128i order = C == 1   ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                          : C == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                                   : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    // The sums so far, where the last pixel of a vector sits.
    alignas(16) std::uint8_t start[16] = {};
    for (int c = 0; c < C; ++c)
        start[16 - (C == 3 ? 4 : C) + c] = sum[c];
    __m128i carry = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(start)), last);
    std::size_t x = 0;
    for (; x + step < width; x += step, src += step * C, dst += step * C) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        v = _mm_add_epi8(v, _mm_slli_si128(v, C));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * C));
        if constexpr (C != 4)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * C));
        if constexpr (C == 1)
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        carry = _mm_shuffle_epi8(v, last);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(v, order));
    }
    alignas(16) std::uint8_t end[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(end), carry);
    for (int c = 0; c < C; ++c)
        sum[c] = end[c];
    return x;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3") != 0;
    return yes;
}
#endif

template <int C> void undo_predictor(const std::uint8_t *src, std::size_t width, std::uint8_t *dst) {
    std::uint8_t sum[4] = {};
    std::size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_ssse3())
        done = undo_predictor_ssse3<C>(src, width, dst, sum);
#endif
    undo_predictor_scalar<C>(src + done * C, width - done, dst + done * C, sum);
}

// One inflated row into the output row (its padding cleared).
void emit_inflated(const Page &p, std::uint16_t predictor, const std::uint8_t *src, std::size_t line,
                   std::size_t stride, std::uint8_t *dst) {
    const std::size_t w = p.width;
    std::memset(dst + line, 0, stride - line);
    if (p.spp == 1) {
        if (predictor == PREDICTOR_HORIZONTAL)
            undo_predictor<1>(src, w, dst);
        else
            std::memcpy(dst, src, line);
        return;
    }
    if (predictor == PREDICTOR_HORIZONTAL) {
        if (p.spp == 3)
            undo_predictor<3>(src, w, dst);
        else
            undo_predictor<4>(src, w, dst);
    } else {
        copy_swap_rb8(dst, src, w, p.spp);
    }
    if (p.associated && p.spp == 4)
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                dst[4 * x + c] = unpremultiply<std::uint8_t>(dst[4 * x + c], dst[4 * x + 3], 255);
}

// The strip's compressed bytes, or an empty span for a strip left to
// libtiff: no bytes, more than libtiff would read of it, or not within the
// file. From an open file they are read into raw; a file that shrank since
// its size was taken ends the read as truncated.
Bytes strip_bytes(TIFF *t, const MemFile &m, tstrip_t strip, std::uint64_t full_strip,
                  std::vector<std::uint8_t> &raw) {
    const std::uint64_t offset = TIFFGetStrileOffset(t, strip);
    const std::uint64_t count = TIFFGetStrileByteCount(t, strip);
    const std::uint64_t size = m.src->size();
    if (count == 0 || (count > (1u << 20) && (count - 4096) / 10 > full_strip) || count > size ||
        offset > size - count)
        return {};
    if (m.mapped)
        return m.src->head().subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
    if (raw.size() < count)
        raw.resize(static_cast<std::size_t>(count));
    const iovec part{raw.data(), static_cast<std::size_t>(count)};
    m.src->read(offset, std::span<const iovec>(&part, 1));
    return {raw.data(), static_cast<std::size_t>(count)};
}

} // namespace

bool read_deflate_strips(TIFF *t, const MemFile &m, const Page &p, const Info &info, std::size_t line,
                         std::uint32_t rps, std::uint8_t *out) {
    std::uint16_t predictor = PREDICTOR_NONE;
    if (!deflate_layout(t, p, predictor))
        return false;
    const std::size_t stride = row_stride(info.width, info.bpp);
    const tmsize_t full_strip = TIFFStripSize(t);
    if (line > stride || line != static_cast<std::size_t>(p.width) * p.spp || full_strip <= 0)
        return false;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
    if (!inflater)
        fail(PXK_ERR_NOMEM);
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> strip(line * rps);
    std::vector<std::uint8_t> wide;
    for (std::uint32_t top = 0; top < p.height; top += rps) {
        const std::uint32_t rows = std::min(rps, p.height - top);
        const std::size_t want = line * rows;
        const tstrip_t s = TIFFComputeStrip(t, top, 0);
        const Bytes packed = strip_bytes(t, m, s, static_cast<std::uint64_t>(full_strip), raw);
        std::size_t got = 0;
        const bool clean = !packed.empty() &&
                           libdeflate_zlib_decompress(inflater.get(), packed.data(), packed.size(), strip.data(),
                                                      want, &got) == LIBDEFLATE_SUCCESS &&
                           got == want;
        if (clean) {
            for (std::uint32_t r = 0; r < rows; ++r)
                emit_inflated(p, predictor, strip.data() + r * line, line, stride,
                              out + (p.height - 1 - (top + r)) * stride);
            continue;
        }
        // libtiff's own reading of the strip, predictor undone.
        const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(want));
        if (n < 0 || static_cast<std::size_t>(n) < want)
            fail(PXK_ERR_CORRUPT);
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t *dst = out + (p.height - 1 - (top + r)) * stride;
            std::memset(dst + line, 0, stride - line);
            emit_row(p, info, strip.data() + r * line, line, dst, wide);
        }
    }
    return true;
}

} // namespace pxk::tiff
