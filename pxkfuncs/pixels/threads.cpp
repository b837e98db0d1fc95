/*
 * Decides how many threads a pixel job gets: the core count, or PXK_THREADS when that holds a
 * whole decimal number of at least 1, held between 1 and the job's units.
 */
#include "threads.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace pxkfuncs {
namespace {

int thread_limit() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const char *text = std::getenv("PXK_THREADS");
    if (text == nullptr || *text == '\0') {
        return static_cast<int>(cores);
    }
    char *end = nullptr;
    const int saved = errno; // the caller's errno is not ours to change
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool overflow = errno != 0;
    errno = saved;
    // Trailing text such as 4x, a value below 1 or one outside the range of long falls back to the
    // core count.
    if (overflow || *end != '\0' || value < 1) {
        return static_cast<int>(cores);
    }
    return static_cast<int>(std::min<long>(value, 1024));
}

} // namespace

int pixel_thread_count(long long units) {
    return static_cast<int>(std::max<long long>(1, std::min<long long>(thread_limit(), units)));
}

} // namespace pxkfuncs
