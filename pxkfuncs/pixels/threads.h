// Splitting pixel work over the processor's cores.
//
// The resampler and the transforms cut their output into bands of rows and
// run one band per thread; every band computes exactly what the one-thread
// loop computes for those rows, so the result does not depend on the number
// of threads. The environment variable PXK_THREADS caps the count (1 runs
// everything in the calling thread, as before threads were used); without
// it, or with a value that is not a positive number, all cores are used.
// Threads live for one call only: nothing is kept between calls.
#pragma once

#include <thread>
#include <vector>

namespace pxkfuncs {

// How many threads a job of `units` independent pieces should use: at most
// PXK_THREADS (or the core count), at most `units`, at least 1.
int pixel_thread_count(long long units);

// Runs work(band, bands) for band = 0 .. bands-1, on `bands` threads (the
// calling thread takes band 0, and every band whose thread cannot be
// started or noted). `work` must not throw. Nothing here throws either.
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

// The first row of band `band` of `bands` over `rows` rows (band = bands
// gives rows): the bands differ in size by at most one row.
inline int band_start(int band, int bands, int rows) {
    return static_cast<int>(static_cast<long long>(rows) * band / bands);
}

} // namespace pxkfuncs
