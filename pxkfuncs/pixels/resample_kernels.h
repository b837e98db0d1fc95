// The inner loops of the resampler, vectorised.
//
// Both kernels keep the arithmetic of the plain definition lane by lane:
// each target sample is 0.0 plus, in list order, the double product of a
// single-precision weight and an integer sample; the sum is clamped, rounded
// to single precision and truncated. Lanes run across independent target
// samples only (never across the terms of one sum), so vectorising changes
// no result. Terms whose weight is exactly zero are left out of the lists
// the kernels get: adding a zero product to a sum that started at +0.0
// never changes it.
//
// The horizontal kernel works on four source rows at a time: it first
// interleaves them into doubles, four per pixel channel (one for each
// row), so that one contributor of a target column feeds four rows with
// one vector. The vertical kernel runs along a target row, sixteen samples
// per step, with its contributors' rows in the cache.
//
// Both are built for AVX2 and for the baseline instruction set; the loader
// picks the one the processor runs (no FMA: a fused multiply-add would
// round differently).
#pragma once

#include "resample.h"

#include <cstdint>

namespace pxkfuncs::kernels {

// The contributors of one target position with their weights in double
// (exactly the single-precision values), zero weights left out. For the
// horizontal pass `offset` is the index of the contributor's first double
// in the interleaved scratch (pixel x channels x 4); for the vertical pass
// it is the source row.
struct KernelList {
    std::int32_t count;
    const std::int32_t *offset;
    const double *weight;
};

struct HorizontalJob {
    const unsigned char *source[4]; // four source rows (repeat one to fill)
    unsigned char *target[4];       // the matching intermediate rows
    int source_width;               // pixels
    int channels;                   // 1, 3 or 4
    bool wide;                      // 16-bit samples (else bytes)
    const unsigned char *level_map; // 1 channel of bytes: stored byte -> level
    const KernelList *lists;        // one per target column
    int target_width;               // pixels
    double *scratch;                // source_width * channels * 4 doubles
    unsigned char *levels;          // 4 * source_width bytes, for the mapped grey rows
};

// Horizontal pass over four rows.
void horizontal_group(const HorizontalJob &job);

// One target row of `samples` samples (width x channels) from the rows
// rows[t], t = 0..count-1, with their weights:
// out[x] = convert(sum of weights[t] * rows[t][x]).
void vertical_row(const unsigned char *const *rows, const double *weights, int count, int samples, bool wide,
                  unsigned char *out);

} // namespace pxkfuncs::kernels
