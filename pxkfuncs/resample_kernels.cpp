// Vectorised horizontal and vertical loops of the resampler; see
// resample_kernels.h for what they keep exact. The vectors are GCC's
// generic ones: the baseline build lowers a four-double vector to two SSE2
// registers, the AVX2 clone to one register.
#include "resample_kernels.h"

#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__)
#define PXK_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PXK_KERNEL_CLONES
#endif
// The helpers must be inlined into the two exported kernels: target_clones covers only the
// function it marks, so a helper left as a separate function would be built for the baseline
// instruction set even when the AVX2 clone calls it.
#define PXK_INLINE inline __attribute__((always_inline))

namespace pxkfuncs::kernels {
namespace {

// The sizes are in bytes; each type holds four lanes, so a conversion between any two of them
// keeps lane k in place.
typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));
typedef std::uint8_t v4u8 __attribute__((vector_size(4)));
typedef std::uint16_t v4u16 __attribute__((vector_size(8)));

PXK_INLINE v4d broadcast(float w) {
    const double d = w;
    return v4d{d, d, d, d};
}

// The copy through memcpy lets p have any alignment. A double holds every 32-bit integer exactly,
// so nothing is rounded here.
PXK_INLINE v4d load_i32(const std::int32_t *p) {
    v4i v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, v4d);
}

// Reads exactly four samples, so p[3] must still lie inside the row. The elements are unsigned, so
// going through 32-bit lanes keeps 255 as 255.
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

// Clamping before the rounding gives what rounding and then clamping gives:
// the rounding to single precision is monotonic and keeps 0 and the
// maximum.
PXK_INLINE v4i convert(v4d sum, double max) {
    const v4d zero = {0.0, 0.0, 0.0, 0.0};
    const v4d top = {max, max, max, max};
    sum = sum < zero ? zero : sum;
    sum = sum > top ? top : sum;
    // The step through float matters because the last conversion truncates: a sum of 254.99999999
    // becomes 255.0f and gives 255, whereas 254.6 gives 254.
    return __builtin_convertvector(__builtin_convertvector(sum, v4f), v4i);
}

// Scalar twin of convert() for the end of a row. The two must change together, or the last samples
// of a row would be rounded differently from the rest.
PXK_INLINE std::int32_t convert_one(double sum, double max) {
    sum = sum < 0.0 ? 0.0 : sum;
    sum = sum > max ? max : sum;
    return static_cast<std::int32_t>(static_cast<float>(sum));
}

// The lanes come from convert() with the matching maximum, so narrowing them drops no bits.
PXK_INLINE void store4(std::uint8_t *p, v4i v) {
    const v4u8 b = __builtin_convertvector(v, v4u8);
    std::memcpy(p, &b, sizeof b);
}

PXK_INLINE void store4(std::uint16_t *p, v4i v) {
    const v4u16 b = __builtin_convertvector(v, v4u16);
    std::memcpy(p, &b, sizeof b);
}

template <typename T> constexpr double kMax = sizeof(T) == 1 ? 255.0 : 65535.0;

// Fills the scratch so that sample x of row k lands at index 4 * x + k. With three channels,
// channel 1 of pixel 2 is sample 7 and takes entries 28 to 31.
template <typename T, int C> PXK_INLINE void interleave(const HorizontalJob &job) {
    const T *rows[4];
    for (int k = 0; k < 4; ++k) {
        rows[k] = reinterpret_cast<const T *>(job.source[k]);
    }
    std::int32_t *out = job.scratch;
    const int samples = job.source_width * C;
    // Single-channel bytes are mapped before any weighting, so the sums are formed from levels and
    // not from stored bytes. For the other formats level_map is not read.
    if constexpr (C == 1 && sizeof(T) == 1) {
        const unsigned char *map = job.level_map;
        for (int x = 0; x < samples; ++x, out += 4) {
            for (int k = 0; k < 4; ++k) {
                out[k] = map[rows[k][x]];
            }
        }
    } else {
        for (int x = 0; x < samples; ++x, out += 4) {
            for (int k = 0; k < 4; ++k) {
                out[k] = rows[k][x];
            }
        }
    }
}

// Each lane of a sum belongs to one of the four rows. A column with an empty list gets 0 in every
// channel.
template <typename T, int C> PXK_INLINE void horizontal(const HorizontalJob &job) {
    interleave<T, C>(job);
    T *out[4];
    for (int k = 0; k < 4; ++k) {
        out[k] = reinterpret_cast<T *>(job.target[k]);
    }
    const std::int32_t *scratch = job.scratch;
    for (int i = 0; i < job.target_width; ++i) {
        const ContributionList &list = job.lists[i];
        v4d sum[C];
        for (int c = 0; c < C; ++c) {
            sum[c] = v4d{0.0, 0.0, 0.0, 0.0};
        }
        for (int t = 0; t < list.count; ++t) {
            const v4d w = broadcast(list.items[t].weight);
            // The cast comes first so that the product is formed in pointer width and cannot
            // overflow an int. For pixel 2 of three channels the offset is 24, and channel 1 adds
            // 4 to reach entry 28.
            const std::int32_t *s = scratch + static_cast<std::ptrdiff_t>(list.items[t].pixel) * C * 4;
            for (int c = 0; c < C; ++c) {
                sum[c] += w * load_i32(s + 4 * c);
            }
        }
        for (int c = 0; c < C; ++c) {
            const v4i v = convert(sum[c], kMax<T>);
            // All four target rows are written, so each pointer must be valid even when a source
            // row was repeated to fill the group.
            for (int k = 0; k < 4; ++k) {
                out[k][i * C + c] = static_cast<T>(v[k]);
            }
        }
    }
}

template <typename T>
PXK_INLINE void vertical(const unsigned char *const *rows, const float *weights, int count, int samples,
                         unsigned char *out_bytes) {
    T *out = reinterpret_cast<T *>(out_bytes);
    int x = 0;
    // Channels need no separate handling, as each sample is summed only with those at the same x,
    // so a block may end in the middle of a pixel. With 35 samples, blocks start at 0 and 16 and
    // the loop below handles 32 to 34; no load passes the end of a row.
    for (; x + 16 <= samples; x += 16) {
        v4d s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
        for (int t = 0; t < count; ++t) {
            const v4d w = broadcast(weights[t]);
            const T *r = reinterpret_cast<const T *>(rows[t]) + x;
            s0 += w * load4(r);
            s1 += w * load4(r + 4);
            s2 += w * load4(r + 8);
            s3 += w * load4(r + 12);
        }
        store4(out + x, convert(s0, kMax<T>));
        store4(out + x + 4, convert(s1, kMax<T>));
        store4(out + x + 8, convert(s2, kMax<T>));
        store4(out + x + 12, convert(s3, kMax<T>));
    }
    for (; x < samples; ++x) {
        double sum = 0.0;
        for (int t = 0; t < count; ++t) {
            // The weight is widened before the multiplication and the terms are added in the same
            // order as in the blocks, so a sample's value does not depend on which loop produced
            // it.
            sum += static_cast<double>(weights[t]) * reinterpret_cast<const T *>(rows[t])[x];
        }
        out[x] = static_cast<T>(convert_one(sum, kMax<T>));
    }
}

} // namespace

// Turns the run-time format into template arguments, which gives the channel loops a fixed length.
// Wide samples must have three or four channels, since any count other than 3 takes the
// four-channel path.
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

// Here samples counts values, not bytes, so with wide set each row and the output hold twice that
// many bytes.
PXK_KERNEL_CLONES void vertical_row(const unsigned char *const *rows, const float *weights, int count,
                                    int samples, bool wide, unsigned char *out) {
    if (wide) {
        vertical<std::uint16_t>(rows, weights, count, samples, out);
    } else {
        vertical<std::uint8_t>(rows, weights, count, samples, out);
    }
}

} // namespace pxkfuncs::kernels
