// Splitting work of independent rows over the processor's cores: the
// codec's PNG row filters and pxkfuncs' resampler and transforms cut their
// rows into bands and run one band per thread. Every band computes exactly
// what the one-thread loop computes for its rows, so results do not depend
// on the number of threads. The environment variable PXK_THREADS caps the
// count for both libraries alike (1 runs everything in the calling
// thread); without it, or with a value that is not a positive decimal
// number, all cores are used. Threads live for one call only.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <vector>

namespace common {

// Largest count PXK_THREADS may ask for.
inline constexpr long kMaxThreads = 1024;

// PXK_THREADS as a thread count: its value (at most kMaxThreads) when it is
// a whole positive decimal number, else the number of cores. Read at every
// call, so a host may change it between calls.
inline int thread_limit() {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const char *text = std::getenv("PXK_THREADS");
    if (text == nullptr || *text == '\0') {
        return cores;
    }
    char *end = nullptr;
    const int saved = errno; // the caller's errno is not ours to change
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool overflow = errno != 0;
    errno = saved;
    if (overflow || *end != '\0' || value < 1) {
        return cores;
    }
    return static_cast<int>(std::min(value, kMaxThreads));
}

// Threads for `units` independent pieces: at least 1, at most the limit
// and at most `units`.
inline int band_count(long long units) {
    return static_cast<int>(std::max<long long>(1, std::min<long long>(thread_limit(), units)));
}

// The first row of band `band` of `bands` over `rows` rows (band = bands
// gives rows), computed in 64 bits whatever the type of `rows`: the bands
// differ in size by at most one row.
template <typename Rows> constexpr Rows band_start(int band, int bands, Rows rows) {
    static_assert(std::is_integral_v<Rows>);
    return static_cast<Rows>(static_cast<long long>(rows) * band / bands);
}

// Runs work(band, bands) for band = 0 .. bands-1 on `bands` threads; the
// calling thread takes band 0 and every band whose thread cannot be
// started. `work` must not throw; nothing here throws either.
template <typename Work> void run_bands(int bands, const Work &work) noexcept {
    std::vector<std::thread> threads;
    int started = 1; // bands 1 .. started-1 run on their own threads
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
    for (int band = started; band < bands; ++band) {
        work(band, bands);
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

} // namespace common
