// Splitting pixel work over the processor's cores: the resampler and the
// transforms cut their output into bands of rows, one band per thread, by
// the rule of common/bands.h (which the codec's PNG writer follows too,
// PXK_THREADS included).
#pragma once

#include "common/bands.h"

namespace pxkfuncs {

// How many threads a job of `units` independent pieces should use: at most
// PXK_THREADS (or the core count), at most `units`, at least 1.
inline int pixel_thread_count(long long units) {
    return common::band_count(units);
}

using common::band_start;
using common::run_bands;

} // namespace pxkfuncs
