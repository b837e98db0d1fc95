// Scaling: the algorithm table of PXK_Scale and the simple point sampler.
//
// Row 1 of the table, "simple", is scale_simple; the other six rows are
// filters of the resampler (resample.h), named by their filter code. Names
// are matched exactly, letter case included.
#pragma once

#include <cstdint>

namespace pxkfuncs {

struct ScaleAlgorithm {
    const char *name;
    int filter_code; // -1 for "simple"
};

inline constexpr ScaleAlgorithm scale_algorithm_table[] = {
    {"simple", -1}, {"nearestneighbor", 1}, {"bilinear", 2}, {"bell", 3},
    {"bspline", 4}, {"mitchell", 5},        {"lanczos", 6},
};
inline constexpr int kScaleAlgorithmCount = 7;
inline constexpr int kSimpleRow = 0;

// The row index of `name`, or -1.
int find_scale_algorithm(const char *name);

// Depths the scaling functions take: 1, 4, 8, 24, 32, 48, 64.
bool scale_depth_supported(int bpp);

// Point sampling: target pixel (x, y) is source pixel
// (x * sourceWidth / targetWidth, y * sourceHeight / targetHeight), rounded
// down. Both buffers hold rows of ((width * bpp + 31) / 32) * 4 bytes; the
// row padding of the target is not written. Returns 0, 1 when the step
// tables cannot be allocated, 2 for an unsupported depth, 9 for a
// negative size, a null buffer, or a source without pixels for a target
// with some.
int scale_simple(const unsigned char *source, int source_width, int source_height, unsigned char *target,
                 int target_width, int target_height, int bpp);

} // namespace pxkfuncs
