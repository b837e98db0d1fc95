// Deflate strips of 8-bit grey, palette, RGB and RGBA samples (pixels
// interleaved), decoded by us instead of through libtiff's strip reader:
// each strip's bytes are read into a buffer reused from strip to strip (or
// used where they lie, for bytes in memory), inflated whole by libdeflate
// into a strip buffer that stays in cache, and the horizontal predictor is
// undone as each row is written to the output, blue first. libtiff would
// take three passes over every strip for that (its inflate into our
// buffer, its predictor, our conversion). The strips are independent, so
// a large picture's are inflated on several threads (threads.h).
//
// Only clean strips take this way: one whose byte count libtiff would
// question, or whose data does not inflate to exactly the strip's rows
// (damaged, too short, too long, a bad checksum), is read by libtiff as
// before, so its answer for such a strip stays libtiff's.
#include "threads.h"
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
template <int C>
void undo_predictor_scalar(const std::uint8_t *src, std::size_t width, std::uint8_t *dst,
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
    const __m128i last = C == 1 ? _mm_set1_epi8(15)
                         : C == 3
                             ? _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12)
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

// A strip as the inflating threads see it: where its bytes lie (from
// libtiff's tables, read before they start) and what came of it.
struct StripJob {
    std::uint64_t offset = 0, count = 0;
    std::uint32_t top = 0, rows = 0;
    bool usable = false; // a byte count libtiff would not question, within the file
    bool clean = false;  // inflated to exactly its rows and written by us
    int error = PXK_OK;  // reading its bytes failed: the file shrank, or a read error
};

StripJob strip_job(TIFF *t, const MemFile &m, std::uint32_t top, std::uint32_t rows,
                   std::uint64_t full_strip) {
    StripJob j;
    const tstrip_t strip = TIFFComputeStrip(t, top, 0);
    j.offset = TIFFGetStrileOffset(t, strip);
    j.count = TIFFGetStrileByteCount(t, strip);
    j.top = top;
    j.rows = rows;
    const std::uint64_t size = m.src->size();
    j.usable = j.count > 0 && !(j.count > (1u << 20) && (j.count - 4096) / 10 > full_strip) &&
               j.count <= size && j.offset <= size - j.count;
    return j;
}

// What one thread keeps from strip to strip.
struct Inflating {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater{libdeflate_alloc_decompressor()};
    std::vector<std::uint8_t> raw;   // the compressed bytes, read from an open file
    std::vector<std::uint8_t> strip; // the inflated rows
};

// The strip's compressed bytes: used where they lie in memory, or read
// from the open file into raw; a file that shrank since its size was taken
// ends the read as truncated (Error).
Bytes strip_bytes(const MemFile &m, const StripJob &j, std::vector<std::uint8_t> &raw) {
    if (m.mapped)
        return m.src->head().subspan(static_cast<std::size_t>(j.offset), static_cast<std::size_t>(j.count));
    if (raw.size() < j.count)
        raw.resize(static_cast<std::size_t>(j.count));
    const iovec part{raw.data(), static_cast<std::size_t>(j.count)};
    m.src->read(j.offset, std::span<const iovec>(&part, 1));
    return {raw.data(), static_cast<std::size_t>(j.count)};
}

// Our inflate of one usable strip straight into its output rows; the strip
// is left as not clean for libtiff when its data is not exactly its rows.
void inflate_strip(const MemFile &m, const Page &p, std::uint16_t predictor, std::size_t line,
                   std::size_t stride, StripJob &j, Inflating &w, std::uint8_t *out) {
    if (!j.usable)
        return;
    const Bytes packed = strip_bytes(m, j, w.raw);
    const std::size_t want = line * j.rows;
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(w.inflater.get(), packed.data(), packed.size(), w.strip.data(), want,
                                   &got) != LIBDEFLATE_SUCCESS ||
        got != want)
        return;
    for (std::uint32_t r = 0; r < j.rows; ++r)
        emit_inflated(p, predictor, w.strip.data() + r * line, line, stride,
                      out + (p.height - 1 - (j.top + r)) * stride);
    j.clean = true;
}

// Pictures below this many output bytes a thread are inflated on fewer
// threads: starting one costs more than it saves.
constexpr std::uint64_t kBytesPerThread = 4u << 20;

} // namespace

// Strips are inflated on several threads (as many as PXK_THREADS allows,
// each a run of whole strips, each writing only its own rows), then, in
// the order of the strips, the first failed read is reported and the
// strips left unclean are read by libtiff, so that every answer is the one
// of a strip-by-strip read on one thread.
bool read_deflate_strips(TIFF *t, const MemFile &m, const Page &p, const Info &info, std::size_t line,
                         std::uint32_t rps, std::uint8_t *out) {
    std::uint16_t predictor = PREDICTOR_NONE;
    if (!deflate_layout(t, p, predictor))
        return false;
    const std::size_t stride = row_stride(info.width, info.bpp);
    const tmsize_t full_strip = TIFFStripSize(t);
    if (line > stride || line != static_cast<std::size_t>(p.width) * p.spp || full_strip <= 0)
        return false;
    std::vector<StripJob> jobs;
    for (std::uint32_t top = 0; top < p.height; top += rps)
        jobs.push_back(
            strip_job(t, m, top, std::min(rps, p.height - top), static_cast<std::uint64_t>(full_strip)));
    const std::uint64_t total = static_cast<std::uint64_t>(stride) * p.height;
    const int bands = band_count(static_cast<long long>(
        std::min<std::uint64_t>(jobs.size(), std::max<std::uint64_t>(1, total / kBytesPerThread))));
    run_bands(bands, [&](int band, int count) noexcept {
        std::size_t k = band_start(band, count, jobs.size());
        const std::size_t end = band_start(band + 1, count, jobs.size());
        if (k == end)
            return;
        try {
            Inflating w;
            if (!w.inflater)
                fail(PXK_ERR_NOMEM);
            w.strip.resize(line * rps);
            for (; k < end; ++k)
                inflate_strip(m, p, predictor, line, stride, jobs[k], w, out);
        } catch (const Error &e) {
            jobs[k].error = e.code;
        } catch (...) {
            jobs[k].error = PXK_ERR_NOMEM;
        }
    });
    std::vector<std::uint8_t> strip;
    std::vector<std::uint8_t> wide;
    for (const StripJob &j : jobs) {
        if (j.error != PXK_OK)
            fail(j.error);
        if (j.clean)
            continue;
        // libtiff's own reading of the strip, predictor undone.
        const std::size_t want = line * j.rows;
        strip.resize(want);
        const tmsize_t n =
            TIFFReadEncodedStrip(t, TIFFComputeStrip(t, j.top, 0), strip.data(), static_cast<tmsize_t>(want));
        if (n < 0 || static_cast<std::size_t>(n) < want)
            fail(PXK_ERR_CORRUPT);
        for (std::uint32_t r = 0; r < j.rows; ++r) {
            std::uint8_t *dst = out + (p.height - 1 - (j.top + r)) * stride;
            std::memset(dst + line, 0, stride - line);
            emit_row(p, info, strip.data() + r * line, line, dst, wide);
        }
    }
    return true;
}

} // namespace pxk::tiff
