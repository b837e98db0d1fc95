// Contribution lists: for every target position of one axis, the source
// positions its filter window covers and their weights. A window that
// reaches beyond the source is mirrored back into it, as often as it
// takes, and every list's slice is sized for the longest window of the
// axis (the top of resample.cpp says why both are needed).
#include "resample.h"

#include "pxkmem.h"
#include "resample_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pxkfuncs {
namespace {

// Mirrors position j into 0..n-1 (n >= 1): -1 -> 1, n -> n - 1, applied
// again for positions beyond one mirror image. Each round moves |j| closer
// to the source, so it ends.
std::int32_t reflect(std::int64_t j, std::int64_t n) {
    while (j < 0 || j >= n) {
        j = j < 0 ? -j : 2 * n - j - 1;
    }
    return static_cast<std::int32_t>(j);
}

} // namespace

ContributionList *build_contributions(int source_size, int target_size, float scale, ResampleFilter filter,
                                      float support) {
    if (target_size < 1 || source_size < 1 || filter == nullptr || !(scale > 0.0f)) {
        return nullptr;
    }
    const bool shrinking = scale < 1.0f;
    float width = support;
    float r = 1.0f;
    if (shrinking) {
        const float fscale = 1.0f / scale;
        width = support * fscale;
        r = 1.0f / fscale;
    }
    const auto centre_of = [&](int i) { return static_cast<float>(static_cast<double>(i) / scale); };
    const auto left_of = [&](int i) {
        return static_cast<std::int64_t>(std::ceil(static_cast<double>(i) / scale - width));
    };
    const auto right_of = [&](int i) {
        return static_cast<std::int64_t>(std::floor(static_cast<double>(centre_of(i)) + width));
    };

    // Slices sized for the longest window of the axis (see the top).
    std::int64_t capacity = 0;
    for (int i = 0; i < target_size; ++i) {
        capacity = std::max(capacity, right_of(i) - left_of(i) + 1);
    }
    if (capacity > INT32_MAX / target_size) {
        return nullptr;
    }
    PxkArray<ContributionList> lists(target_size);
    PxkArray<Contribution> items(capacity * target_size);
    if (lists.data == nullptr || items.data == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < target_size; ++i) {
        const float centre = centre_of(i);
        const std::int64_t left = left_of(i), right = right_of(i);
        ContributionList &list = lists.data[i];
        list.items = items.data + static_cast<std::ptrdiff_t>(i) * capacity;
        list.count = 0;
        for (std::int64_t j = left; j <= right; ++j) {
            const double d = static_cast<double>(centre) - static_cast<double>(j);
            float weight;
            if (shrinking) {
                const float w = filter(static_cast<float>(d * r));
                weight = static_cast<float>(static_cast<double>(w) * r);
            } else {
                weight = filter(static_cast<float>(d));
            }
            list.items[list.count++] = Contribution{reflect(j, source_size), weight};
        }
    }
    items.release();
    return lists.release();
}

void free_contributions(ContributionList *lists) {
    if (lists != nullptr) {
        pxkmem_free(lists[0].items);
        pxkmem_free(lists);
    }
}

} // namespace pxkfuncs
