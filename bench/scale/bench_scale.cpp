// Times resample_colour on a 24 bpp image held in memory, the way PXK_Scale
// calls it (output buffer allocated per run, as the handler does).
//
//   bench_scale <width> <height> <new width> <new height> <repeats> <image.ppm> <filter>...
//
// Writes the source image as a binary PPM for the peers to read, then
// prints one line per filter: its name and the best time in milliseconds.
// The image is a smooth gradient with noise and hard edges, so that no
// filter meets only constant runs.
#include "pxkmem.h"
#include "resample.h"
#include "scale.h"

#include "common/row_stride.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::int64_t stride(int width, int bpp) {
    return common::row_stride(width, bpp);
}

std::vector<unsigned char> make_image(int w, int h) {
    std::vector<unsigned char> data(static_cast<std::size_t>(stride(w, 24) * h));
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        unsigned char *row = data.data() + y * stride(w, 24);
        for (int x = 0; x < w; ++x) {
            const int edge = ((x / 97) + (y / 61)) % 2 == 0 ? 60 : 0;
            row[3 * x] = static_cast<unsigned char>((x * 255 / w + edge + rng() % 16) % 256);
            row[3 * x + 1] = static_cast<unsigned char>((y * 255 / h + rng() % 16) % 256);
            row[3 * x + 2] = static_cast<unsigned char>(((x + y) * 127 / (w + h) + edge * 2) % 256);
        }
    }
    return data;
}

// Our rows are bottom-up blue, green, red; the PPM is top-down red, green,
// blue. The same picture either way.
bool write_ppm(const char *path, const std::vector<unsigned char> &data, int w, int h) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> line(static_cast<std::size_t>(w) * 3);
    for (int y = h - 1; y >= 0; --y) {
        const unsigned char *row = data.data() + y * stride(w, 24);
        for (int x = 0; x < w; ++x) {
            line[3 * x] = row[3 * x + 2];
            line[3 * x + 1] = row[3 * x + 1];
            line[3 * x + 2] = row[3 * x];
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s width height new-width new-height repeats image.ppm filter...\n",
                     argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    const int tw = std::atoi(argv[3]), th = std::atoi(argv[4]);
    const int repeats = std::atoi(argv[5]);
    const std::vector<unsigned char> source = make_image(w, h);
    if (!write_ppm(argv[6], source, w, h)) {
        std::perror(argv[6]);
        return 1;
    }
    for (int a = 7; a < argc; ++a) {
        const int row = pxkfuncs::find_scale_algorithm(argv[a]);
        if (row <= 0) {
            std::fprintf(stderr, "%s: not a filter\n", argv[a]);
            return 2;
        }
        double best = 1e30;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            pxkfuncs::PxkBuffer out = pxkfuncs::make_pxk_buffer(stride(tw, 24) * th);
            const int code = pxkfuncs::resample_colour(source.data(), w, h, out.get(), tw, th, 24,
                                                       pxkfuncs::scale_algorithm_table[row].filter_code);
            const auto t1 = std::chrono::steady_clock::now();
            if (code != 0) {
                std::fprintf(stderr, "resample_colour: code %d\n", code);
                return 1;
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("%s %.1f\n", argv[a], best);
    }
    return 0;
}
