// The filtered scaler behind the six filter algorithms of PXK_Scale.
//
// An image is resampled separably: a horizontal pass (source width to
// target width) into an intermediate image of target width and source
// height, then a vertical pass (source height to target height). Each pass
// takes, for every target position, a list of source positions and
// single-precision weights computed once per axis (build_contributions).
// Every target sample is the weighted sum of its source samples, formed in
// double precision in list order, rounded to single precision, clamped to
// the sample range and truncated. Intermediate samples are stored at the
// image's own depth, so they are rounded like the final ones.
//
// The weights are not normalised: the clamping absorbs the overshoot of
// the sharper filters, and a filter applied at unchanged size still blurs.
//
// Grey palette images (1, 4, 8 bpp with red = green = blue) are filtered as
// grey levels and come out as 8 bpp images whose stored value is the level;
// the new palette holds entry v = (v, v, v) for every level v that occurs
// in the intermediate or the final image and (0, 0, 0) for the others.
//
// All workers return the codec library's codes: 0 done, 1 out of memory,
// 2 not supported (depth, filter code, a palette that is not grey), 9 bad
// argument. Every buffer they need comes from pxkmem and is released
// before they return. They keep no state. Large targets are resampled in
// bands of rows on several threads (at most PXK_THREADS, threads.h), all
// joined before a worker returns; the result is bit for bit the same at
// every thread count.
#pragma once

#include <pxk.h>

#include <cstdint>

namespace pxkfuncs {

inline constexpr int kResampleDone = 0;
inline constexpr int kResampleNoMemory = 1;
inline constexpr int kResampleNotSupported = 2;
inline constexpr int kResampleBadArgument = 9;

// An image inside the resampler. `grey_map` is present for 8 bpp only: in a
// source it maps a stored byte to the level that is filtered; in a target
// it starts all zero and records every level v written as grey_map[v] = v.
struct ResampleImage {
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride; // ((width * bpp + 31) / 32) * 4
    std::int32_t bpp;    // 8, 24, 32, 48 or 64
    unsigned char *pixels;
    unsigned char *grey_map;
};

// One source sample of a target position: `pixel` is the index along the
// axis, always inside the source; `weight` the filter's single-precision
// value.
struct Contribution {
    std::int32_t pixel;
    float weight;
};

struct ContributionList {
    std::int32_t count;
    Contribution *items;
};

using ResampleFilter = float (*)(float t);

// The filters, of the signed distance t in filter units.
float filter_box(float t);      // support 1: 1 on (-0.5, 0.5], else 0
float filter_triangle(float t); // support 1
float filter_bell(float t);     // support 2 (zero from 1.5 on)
float filter_bspline(float t);  // support 2
float filter_mitchell(float t); // support 2, B = C = 1/3
float filter_lanczos(float t);  // support 3, three lobes

// The filter and support of filter code 1..6 (nearestneighbor, bilinear,
// bell, bspline, mitchell, lanczos); false for any other code.
bool resample_filter_for_code(int filter_code, ResampleFilter *filter, float *support);

// The contribution lists of one axis: targetSize lists, list i holding one
// Contribution per whole source position from ceil(i / scale - width) to
// floor(centre + width), centre = i / scale. Positions outside the source
// are mirrored back in (-1 -> 1, n -> n - 1), repeatedly when the window is
// wider than the source. `scale` is targetSize / sourceSize in single
// precision. All lists' items lie in one block sized for the longest
// window. Null when targetSize or sourceSize is below 1 or memory runs out;
// release with free_contributions.
ContributionList *build_contributions(int source_size, int target_size, float scale, ResampleFilter filter,
                                      float support);
void free_contributions(ContributionList *lists);

// The horizontal pass over every source row: intermediate has the target
// width and the source height. For 8 bpp both grey maps must be present
// (else 9).
int resample_rows(const ResampleImage *source, const ContributionList *contributions,
                  ResampleImage *intermediate);

// The vertical pass: target has the intermediate's width. For 8 bpp the
// target's grey map must be present (else 9).
int resample_columns(const ResampleImage *intermediate, const ContributionList *contributions,
                     ResampleImage *target);

// Both passes. The result is that of resample_rows into a full
// intermediate followed by resample_columns, but the intermediate is made a
// few rows at a time, as the vertical pass reaches them, so it stays in
// the cache.
int resample_two_pass(const ResampleImage *source, ResampleImage *target, ResampleFilter filter,
                      float support);

// 24, 32, 48 and 64 bpp images, every channel (the fourth included) on its
// own. The target buffer holds targetHeight rows of row_stride(targetWidth,
// bpp) bytes; its row padding is not written.
int resample_colour(const unsigned char *source, int source_width, int source_height, unsigned char *target,
                    int target_width, int target_height, int bpp, int filter_code);

// 1, 4 and 8 bpp images with a grey palette; the target is 8 bpp and
// `target_palette` receives the new grey palette. `palette` and
// `target_palette` may be the same record: everything is read from
// `palette` before `target_palette` is written.
int resample_grey(const unsigned char *source, int source_width, int source_height, int bpp,
                  const Palette *palette, unsigned char *target, int target_width, int target_height,
                  Palette *target_palette, int filter_code);

// Replaces the 1 or 4 bpp palette indices of `source` by the red byte of
// their (grey) palette entries, one byte per pixel in rows of
// row_stride(width, 8), and writes the grey ramp (i, i, i) into
// `target_palette`. Returns 1, or 0 (nothing written) for another depth or
// a palette whose first 2^bpp entries are not all grey.
int expand_to_grey_levels(const unsigned char *source, int width, int height, int bpp, const Palette *palette,
                          unsigned char *target, Palette *target_palette);

// A new image with zero-filled pixels; null when out of memory or the
// geometry is not one an image can have. Release with free_resample_image.
ResampleImage *create_resample_image(int width, int height, int bpp, unsigned char *grey_map);
void free_resample_image(ResampleImage *image);

} // namespace pxkfuncs
