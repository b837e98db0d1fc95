// Vectorised horizontal and vertical loops of the resampler; see
// resample_kernels.h for what they keep exact. The vectors are GCC's
// generic ones: the baseline build lowers a four-double vector to two SSE2
// registers, the AVX2 clone to one register. The row interleaving uses
// SSE2 unpacking where it is there, else a plain loop.
#include "resample_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"

// The clones' resolver runs while the program is being loaded, before a
// sanitizer's runtime is set up, and crashes inside an instrumented build:
// sanitizer builds use the baseline kernels.
#if defined(__SANITIZE_THREAD__)
#define PXK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PXK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__) &&    \
    !defined(PXK_THREAD_SANITIZER)
// Applied to the two exported kernels only; each is compiled once per listed target. Naming avx2
// alone does not enable fused multiply-add, so adding fma here could change results.
#define PXK_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PXK_KERNEL_CLONES
#endif
// Forced inlining puts the helpers inside each clone. A helper left as a separate function would
// be compiled for the baseline only, and the AVX2 clone would gain nothing from it.
#define PXK_INLINE inline __attribute__((always_inline))

namespace pxkfuncs::kernels {
namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef std::uint8_t v4u8 __attribute__((vector_size(4)));
typedef std::uint16_t v4u16 __attribute__((vector_size(8)));

PXK_INLINE v4d broadcast(double d) {
    return v4d{d, d, d, d};
}

// Copying through memcpy lets p have any alignment; dereferencing a v4d pointer would require
// 32-byte alignment.
PXK_INLINE v4d load_d(const double *p) {
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PXK_INLINE void store_d(double *p, const v4d &v) {
    std::memcpy(p, &v, sizeof v);
}

// Clamping before the rounding gives what rounding and then clamping gives:
// the rounding to single precision is monotonic and keeps 0 and the
// maximum.
PXK_INLINE v4i convert(const v4d &value, double max) {
    const v4d zero = {0.0, 0.0, 0.0, 0.0};
    const v4d top = {max, max, max, max};
    // On vectors the conditional operator selects lane by lane, so each sum is clamped
    // independently of its neighbours.
    v4d sum = value < zero ? zero : value;
    sum = sum > top ? top : sum;
    // The step through single precision matters: 254.99999999 becomes 255.0f and is stored as 255,
    // while a direct conversion from double would truncate it to 254.
    return __builtin_convertvector(__builtin_convertvector(sum, v4f), v4i);
}

// The scalar counterpart of convert, used for the samples left after the last full block. Both
// must clamp, round and truncate alike, or a sample's value would depend on its place in the row.
PXK_INLINE std::int32_t convert_one(double sum, double max) {
    sum = sum < 0.0 ? 0.0 : sum;
    sum = sum > max ? max : sum;
    return static_cast<std::int32_t>(static_cast<float>(sum));
}

template <typename T> constexpr double kMax = sizeof(T) == 1 ? 255.0 : 65535.0;

#if defined(__SSE2__)
PXK_INLINE void store_lanes(double *out, __m128i four_ints) {
    store_d(out, __builtin_convertvector(reinterpret_cast<v4i>(four_ints), v4d));
}

// Sixteen byte samples of four rows: out[4 s + k] = row k, sample s.
PXK_INLINE void interleave16(const std::uint8_t *const *rows, int s, double *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[0] + s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[1] + s));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2] + s));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[3] + s));
    // Two rounds of unpacking transpose the rows: first a0 b0 a1 b1 ..., then a0 b0 c0 d0 a1 b1 c1
    // d1 ..., so the four rows' values of one sample become adjacent.
    const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
    const __m128i quads[4] = {_mm_unpacklo_epi16(ab_lo, cd_lo), _mm_unpackhi_epi16(ab_lo, cd_lo),
                              _mm_unpacklo_epi16(ab_hi, cd_hi), _mm_unpackhi_epi16(ab_hi, cd_hi)};
    for (std::ptrdiff_t q = 0; q < 4; ++q) {
        // Unpacking with zero widens unsigned bytes to 16 and then 32 bits without sign extension.
        // Each quad holds four samples of four rows and so fills 16 doubles, 64 for the whole
        // call.
        const __m128i lo = _mm_unpacklo_epi8(quads[q], zero), hi = _mm_unpackhi_epi8(quads[q], zero);
        store_lanes(out + 16 * q, _mm_unpacklo_epi16(lo, zero));
        store_lanes(out + 16 * q + 4, _mm_unpackhi_epi16(lo, zero));
        store_lanes(out + 16 * q + 8, _mm_unpacklo_epi16(hi, zero));
        store_lanes(out + 16 * q + 12, _mm_unpackhi_epi16(hi, zero));
    }
}

// Eight 16-bit samples of four rows.
PXK_INLINE void interleave8(const std::uint16_t *const *rows, int s, double *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[0] + s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[1] + s));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2] + s));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[3] + s));
    const __m128i ab_lo = _mm_unpacklo_epi16(a, b), ab_hi = _mm_unpackhi_epi16(a, b);
    const __m128i cd_lo = _mm_unpacklo_epi16(c, d), cd_hi = _mm_unpackhi_epi16(c, d);
    // The same transposition with elements twice as wide: each of the four vectors holds two
    // samples of four rows, giving 8 doubles apiece and 32 in all.
    const __m128i pairs[4] = {_mm_unpacklo_epi32(ab_lo, cd_lo), _mm_unpackhi_epi32(ab_lo, cd_lo),
                              _mm_unpacklo_epi32(ab_hi, cd_hi), _mm_unpackhi_epi32(ab_hi, cd_hi)};
    for (std::ptrdiff_t q = 0; q < 4; ++q) {
        store_lanes(out + 8 * q, _mm_unpacklo_epi16(pairs[q], zero));
        store_lanes(out + 8 * q + 4, _mm_unpackhi_epi16(pairs[q], zero));
    }
}
#endif

template <typename T> PXK_INLINE void interleave(const T *const *rows, int samples, double *out) {
    int s = 0;
#if defined(__SSE2__)
    // One 16-byte load covers 16 byte samples or 8 wide ones. The loop condition keeps loads
    // within the row: with 37 byte samples, two blocks take 0 to 31 and the plain loop below does
    // the last five.
    constexpr int step = 16 / sizeof(T);
    for (; s + step <= samples; s += step) {
        if constexpr (sizeof(T) == 1) {
            interleave16(rows, s, out + 4 * std::ptrdiff_t{s});
        } else {
            interleave8(rows, s, out + 4 * std::ptrdiff_t{s});
        }
    }
#endif
    for (; s < samples; ++s) {
        for (int k = 0; k < 4; ++k) {
            out[4 * s + k] = rows[k][s];
        }
    }
}

// The running sums of one target column of the horizontal pass: one
// vector per channel, lane k for row k.
template <typename T, int C> struct Sums {
    v4d s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;

    // p points at a contributor's first double in the scratch. Channel c starts 4 * c doubles
    // further on, and its four doubles belong to rows 0 to 3, so one call adds a whole pixel of
    // four rows.
    PXK_INLINE void add(double weight, const double *p) {
        const v4d w = broadcast(weight);
        s0 += w * load_d(p);
        // One-channel sums stop after s0; reading on at p + 4 would take in the next pixel, or run
        // past the scratch at the last one.
        if constexpr (C > 1) {
            s1 += w * load_d(p + 4);
            s2 += w * load_d(p + 8);
        }
        if constexpr (C > 3) {
            s3 += w * load_d(p + 12);
        }
    }

    // Undoes the interleaving: lane k of channel c goes to target row k at sample i * C + c.
    PXK_INLINE void store(T *const *out, int i) const {
        const v4d sums[4] = {s0, s1, s2, s3};
        for (int c = 0; c < C; ++c) {
            const v4i v = convert(sums[c], kMax<T>);
            for (int k = 0; k < 4; ++k) {
                out[k][i * C + c] = static_cast<T>(v[k]);
            }
        }
    }
};

template <typename T, int C> PXK_INLINE void horizontal(const HorizontalJob &job) {
    const T *rows[4];
    for (int k = 0; k < 4; ++k) {
        rows[k] = reinterpret_cast<const T *>(job.source[k]);
    }
    if constexpr (C == 1 && sizeof(T) == 1) {
        // Grey rows: the levels of the stored bytes are what is filtered.
        for (int k = 0; k < 4; ++k) {
            // Each row gets its own slice of the levels buffer, and rows[k] is then pointed at it,
            // so the code below handles grey levels like any other byte samples and the source
            // stays unmodified.
            unsigned char *levels = job.levels + static_cast<std::ptrdiff_t>(k) * job.source_width;
            for (int x = 0; x < job.source_width; ++x) {
                levels[x] = job.level_map[rows[k][x]];
            }
            rows[k] = levels;
        }
    }
    // The group is interleaved once, before any target column is formed, and all columns then read
    // the scratch through their list offsets. Widening to double happens here rather than once per
    // contributor.
    interleave<T>(rows, job.source_width * C, job.scratch);

    T *out[4];
    for (int k = 0; k < 4; ++k) {
        out[k] = reinterpret_cast<T *>(job.target[k]);
    }
    const double *scratch = job.scratch;
    // Two target columns at a time, each with its own sums in its own
    // order, so that the additions of one do not wait for the other's.
    int i = 0;
    for (; i + 1 < job.target_width; i += 2) {
        const KernelList &a = job.lists[i], &b = job.lists[i + 1];
        Sums<T, C> sa, sb;
        // Neighbouring lists can differ in length, so only the common part is paired. With counts
        // 5 and 7, five terms run together and the last two of b follow in its own loop, which
        // keeps each sum in list order.
        const int both = std::min(a.count, b.count);
        int t = 0;
        for (; t < both; ++t) {
            sa.add(a.weight[t], scratch + a.offset[t]);
            sb.add(b.weight[t], scratch + b.offset[t]);
        }
        for (int u = t; u < a.count; ++u) {
            sa.add(a.weight[u], scratch + a.offset[u]);
        }
        for (int u = t; u < b.count; ++u) {
            sb.add(b.weight[u], scratch + b.offset[u]);
        }
        sa.store(out, i);
        sb.store(out, i + 1);
    }
    // Handles the last column when the target width is odd.
    for (; i < job.target_width; ++i) {
        const KernelList &a = job.lists[i];
        Sums<T, C> sa;
        for (int t = 0; t < a.count; ++t) {
            sa.add(a.weight[t], scratch + a.offset[t]);
        }
        sa.store(out, i);
    }
}

#if defined(__SSE2__)
PXK_INLINE v4d to_doubles(__m128i four_ints) {
    return __builtin_convertvector(reinterpret_cast<v4i>(four_ints), v4d);
}

// Sixteen samples of one row as four vectors of doubles.
PXK_INLINE void load16(const std::uint8_t *p, v4d *d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    d[0] = to_doubles(_mm_unpacklo_epi16(lo, zero));
    d[1] = to_doubles(_mm_unpackhi_epi16(lo, zero));
    d[2] = to_doubles(_mm_unpacklo_epi16(hi, zero));
    d[3] = to_doubles(_mm_unpackhi_epi16(hi, zero));
}

// Sixteen wide samples fill two registers, so there are two loads and only one widening step each.
PXK_INLINE void load16(const std::uint16_t *p, v4d *d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    d[0] = to_doubles(_mm_unpacklo_epi16(x, zero));
    d[1] = to_doubles(_mm_unpackhi_epi16(x, zero));
    d[2] = to_doubles(_mm_unpacklo_epi16(y, zero));
    d[3] = to_doubles(_mm_unpackhi_epi16(y, zero));
}

// Only reinterprets the bits; no lane is converted.
PXK_INLINE __m128i as_m128i(v4i v) {
    return reinterpret_cast<__m128i>(v);
}

// Four vectors of converted samples (each 0..255) as sixteen bytes.
PXK_INLINE void store16(std::uint8_t *p, const v4i *v) {
    // Both packs saturate, but convert has already limited the lanes to 0..255, so they pass
    // through unchanged and in order.
    const __m128i lo = _mm_packs_epi32(as_m128i(v[0]), as_m128i(v[1]));
    const __m128i hi = _mm_packs_epi32(as_m128i(v[2]), as_m128i(v[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(lo, hi));
}

// Samples 0..65535: SSE2 packs only signed, so the range is shifted down
// by 32768 for the pack and back up by flipping the top bit.
PXK_INLINE void store16(std::uint16_t *p, const v4i *v) {
    // For example 65535 becomes 32767, passes the signed pack unchanged and flips from 0x7FFF to
    // 0xFFFF; 0 becomes -32768, or 0x8000, and flips back to 0.
    const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i lo =
        _mm_packs_epi32(_mm_sub_epi32(as_m128i(v[0]), bias), _mm_sub_epi32(as_m128i(v[1]), bias));
    const __m128i hi =
        _mm_packs_epi32(_mm_sub_epi32(as_m128i(v[2]), bias), _mm_sub_epi32(as_m128i(v[3]), bias));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_xor_si128(lo, flip));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 8), _mm_xor_si128(hi, flip));
}
#else
// Without SSE2 the block is handled four samples at a time. The copy reads exactly four samples,
// and widening through 32-bit integers to double is exact.
PXK_INLINE v4d load4(const std::uint8_t *p) {
    v4u8 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(__builtin_convertvector(v, v4i), v4d);
}

PXK_INLINE v4d load4(const std::uint16_t *p) {
    v4u16 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(__builtin_convertvector(v, v4i), v4d);
}

// This narrowing keeps the low bits instead of saturating, so it relies on convert having clamped
// the lanes to the sample range.
PXK_INLINE void store4(std::uint8_t *p, v4i v) {
    const v4u8 b = __builtin_convertvector(v, v4u8);
    std::memcpy(p, &b, sizeof b);
}

PXK_INLINE void store4(std::uint16_t *p, v4i v) {
    const v4u16 b = __builtin_convertvector(v, v4u16);
    std::memcpy(p, &b, sizeof b);
}

template <typename T> PXK_INLINE void load16(const T *p, v4d *d) {
    for (int q = 0; q < 4; ++q) {
        d[q] = load4(p + 4 * q);
    }
}

template <typename T> PXK_INLINE void store16(T *p, const v4i *v) {
    for (int q = 0; q < 4; ++q) {
        store4(p + 4 * q, v[q]);
    }
}
#endif

// Works on samples, not pixels: a target sample draws only on the same sample index in each
// contributing row, so the channel count does not matter here.
template <typename T>
PXK_INLINE void vertical(const unsigned char *const *rows, const double *weights, int count, int samples,
                         unsigned char *out_bytes) {
    T *out = reinterpret_cast<T *>(out_bytes);
    int x = 0;
    const v4d zero = {0.0, 0.0, 0.0, 0.0};
    // All rows are summed for sixteen samples before moving on, so the running sums stay in four
    // local vectors and no row-wide buffer of doubles is needed. An empty list leaves them at zero
    // and writes zeros.
    for (; x + 16 <= samples; x += 16) {
        v4d s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int t = 0; t < count; ++t) {
            const v4d w = broadcast(weights[t]);
            v4d d[4];
            // The cast comes before adding x, so x counts samples and not bytes.
            load16(reinterpret_cast<const T *>(rows[t]) + x, d);
            s0 += w * d[0];
            s1 += w * d[1];
            s2 += w * d[2];
            s3 += w * d[3];
        }
        const v4i v[4] = {convert(s0, kMax<T>), convert(s1, kMax<T>), convert(s2, kMax<T>),
                          convert(s3, kMax<T>)};
        store16(out + x, v);
    }
    // The remaining samples, fewer than sixteen, are summed in the same term order and in double,
    // so they match what a block would give. A row of 105 samples has six blocks and nine samples
    // left here.
    for (; x < samples; ++x) {
        double sum = 0.0;
        for (int t = 0; t < count; ++t) {
            sum += weights[t] * reinterpret_cast<const T *>(rows[t])[x];
        }
        out[x] = static_cast<T>(convert_one(sum, kMax<T>));
    }
}

} // namespace

// Turns the job's run-time format into a template instance, so the inner loops carry no tests of
// depth or channel count. Wide jobs must have three or four channels, since any count but 3 is
// taken as 4.
PXK_KERNEL_CLONES void horizontal_group(const HorizontalJob &job) {
    if (job.wide) {
        if (job.channels == 3) {
            horizontal<std::uint16_t, 3>(job);
        } else {
            horizontal<std::uint16_t, 4>(job);
        }
        return;
    }
    switch (job.channels) {
    case 1:
        horizontal<std::uint8_t, 1>(job);
        break;
    case 3:
        horizontal<std::uint8_t, 3>(job);
        break;
    default:
        horizontal<std::uint8_t, 4>(job);
        break;
    }
}

// Expects count pointers and weights in matching order, each row holding at least samples samples.
// It writes samples bytes to out, or twice that when wide, and nothing beyond.
PXK_KERNEL_CLONES void vertical_row(const unsigned char *const *rows, const double *weights, int count,
                                    int samples, bool wide, unsigned char *out) {
    if (wide) {
        vertical<std::uint16_t>(rows, weights, count, samples, out);
    } else {
        vertical<std::uint8_t>(rows, weights, count, samples, out);
    }
}

} // namespace pxkfuncs::kernels
