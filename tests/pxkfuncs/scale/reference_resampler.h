// A plain reading of the filtered scaler, for checking the fast one: whole
// intermediate image, one sample at a time, every sum in double. It shares
// no code with the library; the filters and windows are written out again.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 1;         // 1 (grey levels), 3 or 4
    int max = 255;            // 255 or 65535
    std::vector<int> samples; // row-major, channels interleaved
    int at(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

struct Weight {
    int pixel;
    float weight;
};

float filter(int code, float t);
float support(int code);

// Window of every target position, positions mirrored into the source.
std::vector<std::vector<Weight>> windows(int source_size, int target_size, int code);

// The weighted sum of one sample before conversion.
double weighted_sum(const std::vector<Weight> &window, const std::vector<int> &line);

// Single precision, then clamp and truncate.
int convert(double sum, int max);

struct Result {
    Image intermediate;
    Image target;
};

Result resample(const Image &source, int target_width, int target_height, int code);

} // namespace reference
