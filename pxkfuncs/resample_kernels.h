// The inner loops of the resampler, vectorised.
//
// Both kernels keep the arithmetic of the plain definition lane by lane:
// each target sample is 0.0 plus, in list order, the double product of a
// single-precision weight and an integer sample; the sum is clamped, rounded
// to single precision and truncated. Lanes run across independent target
// samples only (never across the terms of one sum), so vectorising changes
// no result.
//
// The horizontal kernel works on four source rows at a time: it first
// interleaves them into 32-bit samples, four per pixel channel (one for each
// row), so that one contributor of a target column feeds four rows with one
// vector. The vertical kernel runs along a target row, sixteen samples per
// step, with its contributors' rows in the cache.
//
// Both are built for AVX2 and for the baseline instruction set; the loader
// picks the one the processor runs (no FMA: a fused multiply-add would
// round differently).
#pragma once

#include "resample.h"

#include <cstdint>

namespace pxkfuncs::kernels {

struct HorizontalJob {
    const unsigned char *source[4]; // four source rows (repeat one to fill)
    unsigned char *target[4];       // the matching intermediate rows
    int source_width;               // pixels
    int channels;                   // 1, 3 or 4
    bool wide;                      // 16-bit samples (else bytes)
    const unsigned char *level_map; // 1 channel of bytes: stored byte -> level
    const ContributionList *lists;  // one per target column
    int target_width;               // pixels
    std::int32_t *scratch;          // source_width * channels * 4 entries
};

// Horizontal pass over four rows.
void horizontal_group(const HorizontalJob &job);

// One target row of `samples` samples (width x channels) from `count`
// rows with their weights: out[x] = convert(sum of weights[t] * rows[t][x]).
void vertical_row(const unsigned char *const *rows, const float *weights, int count, int samples, bool wide,
                  unsigned char *out);

} // namespace pxkfuncs::kernels
