// Times the transform workers on one large 24 bpp image in memory, the
// way PXK_Rotate and PXK_Reflect run them once the pixels are fetched:
//   bench_transform [width height [repeats [ppm-file]]]
// prints "rotate90 <ms>", "mirror <ms>" and, for scale, "copy <ms>" for a
// plain memcpy of the image (each the best of `repeats` runs); then
// "rotate90_8", "rotate90_4" and "rotate90_1" for the same picture size at
// 8, 4 and 1 bpp, with "copy_8" for a memcpy of the 8 bpp image, the floor
// a turn of it cannot go below (it reads and writes every byte once)
// and, given a file name, writes the image it used as a binary PPM so the
// peers in run.sh work on the same pixels.
#include "pxkmem.h"
#include "transform.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A photo-like picture: smooth gradients with some noise, so nothing is
// uniform enough for a peer to take a shortcut.
void fill(unsigned char *data, int width, int height, int stride) {
    std::minstd_rand gen(42);
    for (int r = 0; r < height; ++r) {
        unsigned char *row = data + static_cast<std::size_t>(r) * stride;
        for (int c = 0; c < width; ++c) {
            const unsigned noise = gen() & 15u;
            row[3 * c] = static_cast<unsigned char>((c * 255 / width + noise) & 0xFF);
            row[3 * c + 1] = static_cast<unsigned char>((r * 255 / height + noise) & 0xFF);
            row[3 * c + 2] = static_cast<unsigned char>(((r + c) / 16 + noise) & 0xFF);
        }
        std::memset(row + 3 * width, 0, static_cast<std::size_t>(stride - 3 * width));
    }
}

// PPM rows are top first and RGB; ours are bottom first and BGR.
bool write_ppm(const char *path, const unsigned char *data, int width, int height, int stride) {
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
    std::vector<unsigned char> line(static_cast<std::size_t>(width) * 3);
    for (int r = height - 1; r >= 0; --r) {
        const unsigned char *row = data + static_cast<std::size_t>(r) * stride;
        for (int c = 0; c < width; ++c) {
            line[3 * c] = row[3 * c + 2];
            line[3 * c + 1] = row[3 * c + 1];
            line[3 * c + 2] = row[3 * c];
        }
        ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    return std::fclose(f) == 0 && ok;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    using namespace pxkfuncs;
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::int64_t size = transform_data_size(width, height, 24);
    if (size < 0) {
        std::fprintf(stderr, "bench_transform: bad size %dx%d\n", width, height);
        return 2;
    }
    const int stride = static_cast<int>(transform_row_stride(width, 24));
    PxkBuffer original = make_pxk_buffer(size);
    if (!original) {
        std::fprintf(stderr, "bench_transform: out of memory\n");
        return 2;
    }
    fill(original.get(), width, height, stride);
    if (argc > 4 && !write_ppm(argv[4], original.get(), width, height, stride)) {
        std::fprintf(stderr, "bench_transform: cannot write %s\n", argv[4]);
        return 2;
    }

    // Rotation: a fresh copy each time, as PXK_Rotate gets from its
    // variable; the copy is not timed, the output allocation is.
    double best_rotate = 1e300;
    for (int i = 0; i < repeats; ++i) {
        PxkBuffer data = make_pxk_buffer(size);
        std::memcpy(data.get(), original.get(), static_cast<std::size_t>(size));
        ImageHeader header{};
        header.width = width;
        header.height = height;
        header.bpp = 24;
        std::int32_t data_size = static_cast<std::int32_t>(size);
        const auto start = Clock::now();
        if (!rotate_image(header, data, data_size, 90)) {
            std::fprintf(stderr, "bench_transform: rotation failed\n");
            return 2;
        }
        best_rotate = std::min(best_rotate, ms_since(start));
    }

    double best_mirror = 1e300;
    {
        PxkBuffer data = make_pxk_buffer(size);
        std::memcpy(data.get(), original.get(), static_cast<std::size_t>(size));
        ImageHeader header{};
        header.width = width;
        header.height = height;
        header.bpp = 24;
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            if (!mirror_rows(header, data.get())) {
                std::fprintf(stderr, "bench_transform: mirror failed\n");
                return 2;
            }
            best_mirror = std::min(best_mirror, ms_since(start));
        }
    }
    double best_copy = 1e300;
    {
        PxkBuffer copy = make_pxk_buffer(size);
        std::memset(copy.get(), 0, static_cast<std::size_t>(size)); // fault the pages in first
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            std::memcpy(copy.get(), original.get(), static_cast<std::size_t>(size));
            best_copy = std::min(best_copy, ms_since(start));
        }
    }
    std::printf("rotate90 %.2f\nmirror %.2f\ncopy %.2f\n", best_rotate, best_mirror, best_copy);

    // The small depths: random bytes (every bit pattern) of the same size.
    for (const int bpp : {8, 4, 1}) {
        const std::int64_t small = transform_data_size(width, height, bpp);
        PxkBuffer source = make_pxk_buffer(small);
        if (!source) {
            std::fprintf(stderr, "bench_transform: out of memory\n");
            return 2;
        }
        std::minstd_rand gen(bpp);
        for (std::int64_t i = 0; i < small; ++i) {
            source.get()[i] = static_cast<unsigned char>(gen());
        }
        double best = 1e300;
        for (int i = 0; i < repeats; ++i) {
            PxkBuffer data = make_pxk_buffer(small);
            std::memcpy(data.get(), source.get(), static_cast<std::size_t>(small));
            ImageHeader header{};
            header.width = width;
            header.height = height;
            header.bpp = bpp;
            std::int32_t data_size = static_cast<std::int32_t>(small);
            const auto start = Clock::now();
            if (!rotate_image(header, data, data_size, 90)) {
                std::fprintf(stderr, "bench_transform: rotation failed\n");
                return 2;
            }
            best = std::min(best, ms_since(start));
        }
        std::printf("rotate90_%d %.2f\n", bpp, best);
        if (bpp == 8) {
            double floor = 1e300;
            for (int i = 0; i < repeats; ++i) {
                const auto start = Clock::now();
                PxkBuffer copy = make_pxk_buffer(small); // fresh, as the turn's output is
                std::memcpy(copy.get(), source.get(), static_cast<std::size_t>(small));
                floor = std::min(floor, ms_since(start));
            }
            std::printf("copy_8 %.2f\n", floor);
        }
    }
    return 0;
}
