// The filtered scaler: the two passes and the entry points for colour and
// grey images. The filters are in resample_filters.cpp, the contribution
// lists in resample_contributions.cpp, the inner loops in
// resample_kernels.cpp; this file decides what they work on.
//
// Arithmetic. Weights are single precision, computed from single-precision
// positions; the intermediate expressions of the filters and positions are
// evaluated in double and rounded to single where a value is stored, as a
// compiler for a host with extended-precision registers would do. Sums are
// double, so that for instance a constant image of 100 scaled to its own
// size with lanczos (sum 99.9999977) stays 100.
//
// Two things a direct reading of the contribution builder leaves loose are
// made sound here. A window may reach further than one mirror image of the
// source (any filter on a source one sample wide, lanczos from 8 samples
// to 3): such positions are mirrored again until they land inside. And a
// window may hold one position more than 2 x width + 1 predicts (shrinking
// 300 to 100 with support 1 gives seven positions where the formula allows
// six), so every list's slice is sized for the longest window the axis has.
//
// The two-pass driver makes the intermediate a few rows at a time in a
// ring that holds the rows the vertical pass is working on; every
// intermediate row is still exactly the one the horizontal pass defines.
// Large targets are cut into bands of rows, one per thread (threads.h),
// each with a ring of its own; a band makes the intermediate rows its
// windows read, so rows near a band's edge are made by both neighbours,
// identically.
#include "resample.h"

#include "pxkmem.h"
#include "resample_internal.h"
#include "resample_kernels.h"
#include "threads.h"

#include "common/row_stride.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pxkfuncs {
namespace {

struct ContributionsDeleter {
    void operator()(ContributionList *lists) const { free_contributions(lists); }
};
using Contributions = std::unique_ptr<ContributionList, ContributionsDeleter>;

struct ImageDeleter {
    void operator()(ResampleImage *image) const { free_resample_image(image); }
};
using ImagePtr = std::unique_ptr<ResampleImage, ImageDeleter>;

// The lists of one axis as the kernels take them (resample_kernels.h):
// zero weights left out, weights in double, offsets scaled by `unit`.
class KernelLists {
  public:
    KernelLists(const ContributionList *lists, int count, int unit) : lists_(count) {
        std::int64_t total = 0;
        for (int i = 0; i < count; ++i) {
            for (int t = 0; t < lists[i].count; ++t) {
                total += lists[i].items[t].weight != 0.0f ? 1 : 0;
            }
        }
        offsets_ = PxkArray<std::int32_t>(total);
        weights_ = PxkArray<double>(total);
        if (lists_.data == nullptr || offsets_.data == nullptr || weights_.data == nullptr) {
            return;
        }
        std::int64_t k = 0;
        for (int i = 0; i < count; ++i) {
            kernels::KernelList &out = lists_.data[i];
            out.offset = offsets_.data + k;
            out.weight = weights_.data + k;
            out.count = 0;
            for (int t = 0; t < lists[i].count; ++t) {
                if (lists[i].items[t].weight != 0.0f) {
                    offsets_.data[k] = lists[i].items[t].pixel * unit;
                    weights_.data[k] = lists[i].items[t].weight;
                    ++k;
                    ++out.count;
                }
            }
        }
        ok_ = true;
    }
    bool ok() const { return ok_; }
    const kernels::KernelList *get() const { return lists_.data; }
    int longest(int count) const {
        int longest = 1;
        for (int i = 0; i < count; ++i) {
            longest = std::max(longest, lists_.data[i].count);
        }
        return longest;
    }

  private:
    PxkArray<kernels::KernelList> lists_;
    PxkArray<std::int32_t> offsets_;
    PxkArray<double> weights_;
    bool ok_ = false;
};

// Whether the horizontal scratch of a source row (4 rows of doubles) stays
// within what pxkmem hands out; beyond it the row offsets would not fit
// their 32-bit slots either, so the call ends as out of memory first.
bool scratch_fits(int width, int channels) {
    return static_cast<std::int64_t>(width) * channels * 4 * static_cast<std::int64_t>(sizeof(double)) <=
           INT32_MAX;
}

// Scratch of the horizontal kernel for one source width.
struct HorizontalScratch {
    PxkArray<double> samples;
    PxkArray<unsigned char> levels;
    HorizontalScratch(int width, int channels)
        : samples(static_cast<std::int64_t>(width) * channels * 4),
          levels(static_cast<std::int64_t>(width) * 4) {}
    bool ok() const { return samples.data != nullptr && levels.data != nullptr; }
};

// Below this many target samples per band a thread costs more than it
// saves.
constexpr long long kSamplesPerBand = 1 << 16;

std::int64_t stride_of(std::int64_t width, std::int64_t bpp) {
    return common::row_stride(width, bpp);
}

int channels_of(int bpp) {
    switch (bpp) {
    case 8:
        return 1;
    case 24:
    case 48:
        return 3;
    case 32:
    case 64:
        return 4;
    default:
        return 0;
    }
}

bool valid_descriptor(const ResampleImage *image) {
    return image->width >= 1 && image->height >= 1 && image->pixels != nullptr &&
           image->stride >= stride_of(image->width, image->bpp);
}

void record_levels(const unsigned char *row, int width, unsigned char *map) {
    for (int x = 0; x < width; ++x) {
        map[row[x]] = row[x];
    }
}

// The horizontal pass over up to four rows (`first` and the `count` - 1
// rows after it) into the rows `slot(r)` of `intermediate`.
template <typename Slot>
void horizontal_rows(const ResampleImage &source, const KernelLists &lists, ResampleImage &intermediate,
                     int first, int count, HorizontalScratch &scratch, Slot slot) {
    kernels::HorizontalJob job{};
    for (int k = 0; k < 4; ++k) {
        const int r = first + std::min(k, count - 1);
        job.source[k] = source.pixels + static_cast<std::ptrdiff_t>(r) * source.stride;
        job.target[k] = intermediate.pixels + static_cast<std::ptrdiff_t>(slot(r)) * intermediate.stride;
    }
    job.source_width = source.width;
    job.channels = channels_of(source.bpp);
    job.wide = source.bpp > 32;
    job.level_map = source.grey_map;
    job.lists = lists.get();
    job.target_width = intermediate.width;
    job.scratch = scratch.samples.data;
    job.levels = scratch.levels.data;
    kernels::horizontal_group(job);
    if (source.bpp == 8) {
        for (int k = 0; k < count; ++k) {
            record_levels(job.target[k], intermediate.width, intermediate.grey_map);
        }
    }
}

// One row of the vertical pass from rows located by `row_of`.
template <typename RowOf>
void vertical_row(const kernels::KernelList &list, const ResampleImage &target, int j, RowOf row_of,
                  const unsigned char **rows) {
    for (int t = 0; t < list.count; ++t) {
        rows[t] = row_of(list.offset[t]);
    }
    unsigned char *out = target.pixels + static_cast<std::ptrdiff_t>(j) * target.stride;
    const int channels = channels_of(target.bpp);
    kernels::vertical_row(rows, list.weight, list.count, target.width * channels, target.bpp > 32, out);
    if (target.bpp == 8) {
        record_levels(out, target.width, target.grey_map);
    }
}

int widest_span(const kernels::KernelList *lists, int count) {
    int widest = 1;
    for (int i = 0; i < count; ++i) {
        const kernels::KernelList &list = lists[i];
        if (list.count > 0) {
            const auto [lo, hi] = std::minmax_element(list.offset, list.offset + list.count);
            widest = std::max(widest, *hi - *lo + 1);
        }
    }
    return widest;
}

// Target rows [first, last) of the two-pass resampling (see
// resample_two_pass), with the intermediate rows made in a ring of this
// band's own. `levels` (8 bpp only) receives the grey levels this band
// writes, `made` marks the source rows it passed through the horizontal
// pass. False when memory runs out.
struct BandJob {
    const ResampleImage *source;
    const ResampleImage *target;
    const KernelLists *across;
    const KernelLists *down;
    int first, last;
    unsigned char *levels;
    unsigned char *made;
};

bool resample_band(const BandJob &job) {
    const ResampleImage &source = *job.source;
    ResampleImage target = *job.target;
    target.grey_map = job.levels;
    const KernelLists &across = *job.across;
    const kernels::KernelList *down = job.down->get() + job.first;
    const int rows_here = job.last - job.first;
    if (rows_here <= 0) {
        return true;
    }
    // The ring holds every row one vertical list reads plus the three rows a
    // group of four may compute ahead, so no row a list needs is overwritten
    // while that list is summed. With the whole source height it is the
    // full intermediate.
    const int ring_rows = std::min(source.height, widest_span(down, rows_here) + 3);
    ImagePtr ring(create_resample_image(target.width, ring_rows, source.bpp, job.levels));
    HorizontalScratch scratch(source.width, channels_of(source.bpp));
    PxkArray<std::int32_t> held(ring_rows); // source row in each ring slot, -1 for none
    PxkArray<const unsigned char *> rows(job.down->longest(job.target->height));
    if (!ring || !scratch.ok() || held.data == nullptr || rows.data == nullptr) {
        return false;
    }
    std::fill(held.data, held.data + ring_rows, -1);
    const auto slot = [ring_rows](int r) { return r % ring_rows; };
    const auto present = [&](int r) { return held.data[slot(r)] == r; };
    const auto make_rows = [&](int first, int count) {
        horizontal_rows(source, across, *ring, first, count, scratch, slot);
        for (int k = 0; k < count; ++k) {
            held.data[slot(first + k)] = first + k;
            job.made[first + k] = 1;
        }
    };

    for (int j = job.first; j < job.last; ++j) {
        const kernels::KernelList &list = job.down->get()[j];
        if (list.count > 0) {
            const auto [lo_it, hi_it] = std::minmax_element(list.offset, list.offset + list.count);
            const int lo = *lo_it, hi = *hi_it;
            // Rows lo..hi, and up to three more ahead to fill a group, all
            // lie within ring_rows rows from lo and so in distinct slots.
            const int limit = std::min(source.height - 1, lo + ring_rows - 1);
            for (int r = lo; r <= hi;) {
                if (present(r)) {
                    ++r;
                    continue;
                }
                int count = 1;
                while (count < 4 && r + count <= limit && !present(r + count)) {
                    ++count;
                }
                make_rows(r, count);
                r += count;
            }
        }
        vertical_row(
            list, target, j,
            [&](int r) { return ring->pixels + static_cast<std::ptrdiff_t>(slot(r)) * ring->stride; },
            rows.data);
    }
    return true;
}

} // namespace

ResampleImage *create_resample_image(int width, int height, int bpp, unsigned char *grey_map) {
    if (width < 1 || height < 1 || channels_of(bpp) == 0) {
        return nullptr;
    }
    const std::int64_t stride = stride_of(width, bpp);
    const std::int64_t size = stride * height;
    if (size > INT32_MAX) {
        return nullptr;
    }
    PxkArray<ResampleImage> image(1);
    PxkArray<unsigned char> pixels(size);
    if (image.data == nullptr || pixels.data == nullptr) {
        return nullptr;
    }
    std::memset(pixels.data, 0, static_cast<std::size_t>(size));
    *image.data =
        ResampleImage{width, height, static_cast<std::int32_t>(stride), bpp, pixels.release(), grey_map};
    return image.release();
}

void free_resample_image(ResampleImage *image) {
    if (image != nullptr) {
        pxkmem_free(image->pixels);
        pxkmem_free(image);
    }
}

int resample_rows(const ResampleImage *source, const ContributionList *contributions,
                  ResampleImage *intermediate) {
    if (source == nullptr || contributions == nullptr || intermediate == nullptr) {
        return kResampleBadArgument;
    }
    if (channels_of(source->bpp) == 0 || source->bpp != intermediate->bpp) {
        return kResampleNotSupported;
    }
    if (!valid_descriptor(source) || !valid_descriptor(intermediate) ||
        intermediate->height < source->height ||
        (source->bpp == 8 && (source->grey_map == nullptr || intermediate->grey_map == nullptr))) {
        return kResampleBadArgument;
    }
    const int channels = channels_of(source->bpp);
    if (!scratch_fits(source->width, channels)) {
        return kResampleNoMemory;
    }
    const KernelLists lists(contributions, intermediate->width, channels * 4);
    HorizontalScratch scratch(source->width, channels);
    if (!lists.ok() || !scratch.ok()) {
        return kResampleNoMemory;
    }
    for (int y = 0; y < source->height; y += 4) {
        horizontal_rows(*source, lists, *intermediate, y, std::min(4, source->height - y), scratch,
                        [](int r) { return r; });
    }
    return kResampleDone;
}

int resample_columns(const ResampleImage *intermediate, const ContributionList *contributions,
                     ResampleImage *target) {
    if (intermediate == nullptr || contributions == nullptr || target == nullptr) {
        return kResampleBadArgument;
    }
    if (channels_of(intermediate->bpp) == 0 || intermediate->bpp != target->bpp) {
        return kResampleNotSupported;
    }
    if (!valid_descriptor(intermediate) || !valid_descriptor(target) || target->width > intermediate->width ||
        (target->bpp == 8 && (intermediate->grey_map == nullptr || target->grey_map == nullptr))) {
        return kResampleBadArgument;
    }
    const ResampleImage *source = intermediate;
    // An 8 bpp sample is the level its stored byte maps to. When the map is
    // not the identity on the stored bytes, the levels are looked up once
    // into a copy, so that the kernel reads levels directly.
    ImagePtr levels;
    if (intermediate->bpp == 8) {
        bool identity = true;
        for (int y = 0; y < intermediate->height && identity; ++y) {
            const unsigned char *row =
                intermediate->pixels + static_cast<std::ptrdiff_t>(y) * intermediate->stride;
            for (int x = 0; x < intermediate->width; ++x) {
                if (intermediate->grey_map[row[x]] != row[x]) {
                    identity = false;
                    break;
                }
            }
        }
        if (!identity) {
            levels.reset(create_resample_image(intermediate->width, intermediate->height, 8, nullptr));
            if (!levels) {
                return kResampleNoMemory;
            }
            for (int y = 0; y < intermediate->height; ++y) {
                const unsigned char *row =
                    intermediate->pixels + static_cast<std::ptrdiff_t>(y) * intermediate->stride;
                unsigned char *out = levels->pixels + static_cast<std::ptrdiff_t>(y) * levels->stride;
                for (int x = 0; x < intermediate->width; ++x) {
                    out[x] = intermediate->grey_map[row[x]];
                }
            }
            source = levels.get();
        }
    }
    const KernelLists lists(contributions, target->height, 1);
    if (!lists.ok()) {
        return kResampleNoMemory;
    }
    PxkArray<const unsigned char *> rows(lists.longest(target->height));
    if (rows.data == nullptr) {
        return kResampleNoMemory;
    }
    const auto row_of = [source](int r) {
        return source->pixels + static_cast<std::ptrdiff_t>(r) * source->stride;
    };
    for (int j = 0; j < target->height; ++j) {
        vertical_row(lists.get()[j], *target, j, row_of, rows.data);
    }
    return kResampleDone;
}

int resample_two_pass(const ResampleImage *source, ResampleImage *target, ResampleFilter filter,
                      float support) {
    if (source == nullptr || target == nullptr || filter == nullptr || source->bpp != target->bpp) {
        return kResampleBadArgument;
    }
    if (channels_of(source->bpp) == 0) {
        return kResampleNotSupported;
    }
    // A source without samples has nothing to filter: a bad argument
    // rather than a window with no position to mirror into.
    if (!valid_descriptor(source) || !valid_descriptor(target) ||
        (source->bpp == 8 && (source->grey_map == nullptr || target->grey_map == nullptr))) {
        return kResampleBadArgument;
    }
    const int channels = channels_of(source->bpp);
    if (!scratch_fits(source->width, channels)) {
        return kResampleNoMemory;
    }
    const float xscale = static_cast<float>(static_cast<double>(target->width) / source->width);
    const float yscale = static_cast<float>(static_cast<double>(target->height) / source->height);
    Contributions across_lists(build_contributions(source->width, target->width, xscale, filter, support));
    if (!across_lists) {
        return kResampleNoMemory;
    }
    Contributions down_lists(build_contributions(source->height, target->height, yscale, filter, support));
    if (!down_lists) {
        return kResampleNoMemory;
    }
    const KernelLists across(across_lists.get(), target->width, channels * 4);
    const KernelLists down(down_lists.get(), target->height, 1);
    if (!across.ok() || !down.ok()) {
        return kResampleNoMemory;
    }

    // Bands of target rows, one per thread. Each band makes the
    // intermediate rows its lists read in a ring of its own, so bands share
    // nothing they write but their own rows of the target; a grey image's
    // levels are recorded per band and joined afterwards.
    const long long samples = static_cast<long long>(target->width) * target->height;
    const int bands = pixel_thread_count(std::min<long long>(target->height / 8, samples / kSamplesPerBand));
    const bool grey = source->bpp == 8;
    PxkArray<unsigned char> maps(grey ? 256LL * bands : 0);
    PxkArray<unsigned char> made(static_cast<std::int64_t>(source->height) * bands);
    PxkArray<unsigned char> failed(bands);
    if ((grey && maps.data == nullptr) || made.data == nullptr || failed.data == nullptr) {
        return kResampleNoMemory;
    }
    if (grey) {
        std::memset(maps.data, 0, 256 * static_cast<std::size_t>(bands));
    }
    std::memset(made.data, 0, static_cast<std::size_t>(source->height) * static_cast<std::size_t>(bands));
    run_bands(bands, [&](int band, int count) {
        const BandJob job{source,
                          target,
                          &across,
                          &down,
                          band_start(band, count, target->height),
                          band_start(band + 1, count, target->height),
                          grey ? maps.data + 256 * band : nullptr,
                          made.data + static_cast<std::ptrdiff_t>(source->height) * band};
        failed.data[band] = resample_band(job) ? 0 : 1;
    });
    for (int band = 0; band < bands; ++band) {
        if (failed.data[band] != 0) {
            return kResampleNoMemory;
        }
    }
    if (!grey) {
        return kResampleDone;
    }
    // A grey image's palette lists the levels of the whole intermediate, so
    // a source row that no window read is still passed through once.
    unsigned char *levels = maps.data; // band 0's map collects them all
    for (int band = 1; band < bands; ++band) {
        for (int v = 0; v < 256; ++v) {
            levels[v] |= maps.data[256 * band + v];
        }
    }
    ImagePtr row;
    HorizontalScratch scratch(0, 0);
    for (int r = 0; r < source->height; ++r) {
        bool seen = false;
        for (int band = 0; band < bands && !seen; ++band) {
            seen = made.data[static_cast<std::ptrdiff_t>(source->height) * band + r] != 0;
        }
        if (seen) {
            continue;
        }
        if (!row) {
            row.reset(create_resample_image(target->width, 1, source->bpp, levels));
            scratch = HorizontalScratch(source->width, channels);
            if (!row || !scratch.ok()) {
                return kResampleNoMemory;
            }
        }
        horizontal_rows(*source, across, *row, r, 1, scratch, [](int) { return 0; });
    }
    std::memcpy(target->grey_map, levels, 256);
    return kResampleDone;
}

int resample_colour(const unsigned char *source, int source_width, int source_height, unsigned char *target,
                    int target_width, int target_height, int bpp, int filter_code) {
    if (source == nullptr || target == nullptr || source_width < 0 || source_height < 0 || target_width < 0 ||
        target_height < 0) {
        return kResampleBadArgument;
    }
    ResampleFilter filter;
    float support;
    if ((bpp != 24 && bpp != 32 && bpp != 48 && bpp != 64) ||
        !resample_filter_for_code(filter_code, &filter, &support)) {
        return kResampleNotSupported;
    }
    if (stride_of(source_width, bpp) > INT32_MAX || stride_of(target_width, bpp) > INT32_MAX) {
        return kResampleBadArgument;
    }
    const ResampleImage from{source_width,
                             source_height,
                             static_cast<std::int32_t>(stride_of(source_width, bpp)),
                             bpp,
                             const_cast<unsigned char *>(source),
                             nullptr};
    ResampleImage to{target_width, target_height, static_cast<std::int32_t>(stride_of(target_width, bpp)),
                     bpp,          target,        nullptr};
    return resample_two_pass(&from, &to, filter, support);
}

int expand_to_grey_levels(const unsigned char *source, int width, int height, int bpp, const Palette *palette,
                          unsigned char *target, Palette *target_palette) {
    if (bpp != 1 && bpp != 4) {
        return 0;
    }
    const int entries = 1 << bpp;
    for (int i = 0; i < entries; ++i) {
        const PaletteEntry &e = palette->entries[i];
        if (e.red != e.green || e.red != e.blue) {
            return 0;
        }
    }
    unsigned char level[16];
    for (int i = 0; i < entries; ++i) {
        level[i] = palette->entries[i].red;
    }
    const std::ptrdiff_t in_stride = stride_of(width, bpp), out_stride = stride_of(width, 8);
    for (int y = 0; y < height; ++y) {
        const unsigned char *in = source + y * in_stride;
        unsigned char *out = target + y * out_stride;
        for (int x = 0; x < width; ++x) {
            const int index =
                bpp == 4 ? (in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F : (in[x / 8] >> (7 - x % 8)) & 1;
            out[x] = level[index];
        }
    }
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<unsigned char>(i);
        target_palette->entries[i] = PaletteEntry{v, v, v};
    }
    return 1;
}

int resample_grey(const unsigned char *source, int source_width, int source_height, int bpp,
                  const Palette *palette, unsigned char *target, int target_width, int target_height,
                  Palette *target_palette, int filter_code) {
    if (palette == nullptr || target_palette == nullptr || source == nullptr || target == nullptr ||
        source_width < 0 || source_height < 0 || target_width < 0 || target_height < 0) {
        return kResampleBadArgument;
    }
    if (stride_of(source_width, 8) > INT32_MAX || stride_of(target_width, 8) > INT32_MAX) {
        return kResampleBadArgument;
    }
    const unsigned char *levels = source;
    const Palette *consulted = palette;
    PxkArray<unsigned char> expanded;
    if (bpp == 1 || bpp == 4) {
        const std::int64_t size = stride_of(source_width, 8) * source_height;
        if (size > INT32_MAX) {
            return kResampleNoMemory;
        }
        expanded.data = static_cast<unsigned char *>(pxkmem_alloc(size));
        if (expanded.data == nullptr) {
            return kResampleNoMemory;
        }
        if (expand_to_grey_levels(source, source_width, source_height, bpp, palette, expanded.data,
                                  target_palette) == 0) {
            return kResampleNotSupported;
        }
        levels = expanded.data;
        consulted = target_palette;
    } else if (bpp != 8) {
        return kResampleNotSupported;
    }
    ResampleFilter filter;
    float support;
    if (!resample_filter_for_code(filter_code, &filter, &support)) {
        return kResampleNotSupported;
    }
    unsigned char source_map[256];
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry &e = consulted->entries[i];
        if (e.red != e.green || e.red != e.blue) {
            return kResampleNotSupported;
        }
        source_map[i] = e.red;
    }
    unsigned char target_map[256] = {};
    const ResampleImage from{source_width,
                             source_height,
                             static_cast<std::int32_t>(stride_of(source_width, 8)),
                             8,
                             const_cast<unsigned char *>(levels),
                             source_map};
    ResampleImage to{target_width, target_height, static_cast<std::int32_t>(stride_of(target_width, 8)), 8,
                     target,       target_map};
    const int code = resample_two_pass(&from, &to, filter, support);
    if (code == kResampleDone) {
        for (int i = 0; i < 256; ++i) {
            target_palette->entries[i] = PaletteEntry{target_map[i], target_map[i], target_map[i]};
        }
    }
    return code;
}

} // namespace pxkfuncs
