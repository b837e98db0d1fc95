// Row bands on several threads, for the encoders whose rows are
// independent (the PNG row filters): the rule pxkfuncs' pixel workers
// follow too, PXK_THREADS included, from common/bands.h.
#pragma once

#include "common/bands.h"

namespace pxk {

using common::band_count;
using common::band_start;
using common::run_bands;
using common::thread_limit;

} // namespace pxk
