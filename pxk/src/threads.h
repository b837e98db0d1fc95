// Row bands on several threads, for the encoders whose rows are
// independent (the PNG row filters). PXK_THREADS caps the count, as for
// pxkfuncs' pixel workers (1: everything in the calling thread); without it
// all cores are used. Each band computes exactly what the one-thread loop
// does for its rows, so output files do not depend on the count.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace pxk {

inline int thread_limit() {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const char *text = std::getenv("PXK_THREADS");
    if (text == nullptr || *text == '\0')
        return cores;
    char *end = nullptr;
    const int saved = errno; // the caller's errno is not ours to change
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool overflow = errno != 0;
    errno = saved;
    if (overflow || *end != '\0' || value < 1)
        return cores;
    return static_cast<int>(std::min<long>(value, 1024));
}

// Threads for `units` independent pieces: at least 1, at most the limit.
inline int band_count(long long units) {
    return static_cast<int>(std::max<long long>(1, std::min<long long>(thread_limit(), units)));
}

// The first row of band `band` of `bands` over `rows` rows.
inline long long band_start(int band, int bands, long long rows) {
    return rows * band / bands;
}

// Runs work(band, bands) for every band; the calling thread takes band 0
// and any band whose thread cannot be started. `work` must not throw.
template <typename Work> void run_bands(int bands, const Work &work) noexcept {
    std::vector<std::thread> threads;
    int started = 1;
    try {
        threads.reserve(static_cast<std::size_t>(bands > 1 ? bands - 1 : 0));
        for (; started < bands; ++started) {
            const int band = started;
            threads.emplace_back([&work, band, bands] { work(band, bands); });
        }
    } catch (...) {
        // Out of threads or memory: the rest run here.
    }
    work(0, bands);
    for (int band = started; band < bands; ++band)
        work(band, bands);
    for (std::thread &t : threads)
        t.join();
}

} // namespace pxk
