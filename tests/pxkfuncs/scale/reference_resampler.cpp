/*
 * Scales an image in two passes with one of six filters, as slow but direct arithmetic that gives
 * expected values. resample() has windows() list the source positions and weights of every target
 * position, first for the width and then for the height. Each sample is a weighted_sum() turned
 * into an integer by convert(), and the second pass reads the integers the first one stored, so
 * the order of the passes affects the result. Filter codes run from 1 to 6 and select both the
 * curve and its support.
 */
#include "reference_resampler.h"

#include <cmath>

namespace reference {

float filter(int code, float tf) {
    const double t = tf;
    const double a = std::fabs(t);
    switch (code) {
    case 1:
        // Half open, so a centre midway between two samples takes one of them: centre 0.5 gives 1
        // for position 0 (t = 0.5) and 0 for position 1 (t = -0.5).
        return (tf > -0.5f && tf <= 0.5f) ? 1.0f : 0.0f;
    case 2:
        return a < 1.0 ? static_cast<float>(1.0 - a) : 0.0f;
    case 3:
        if (a < 0.5) {
            return static_cast<float>(0.75 - t * t);
        }
        if (a < 1.5) {
            return static_cast<float>(0.5 * (a - 1.5) * (a - 1.5));
        }
        return 0.0f;
    case 4:
        if (a < 1.0) {
            return static_cast<float>(0.5 * a * a * a - t * t + double(0.6666667f));
        }
        if (a < 2.0) {
            return static_cast<float>((2.0 - a) * (2.0 - a) * (2.0 - a) * double(0.16666667f));
        }
        return 0.0f;
    case 5: {
        // The powers are rounded to single precision and widened again, and the constants are
        // float values too; plain double arithmetic would change the last digits of the weights.
        const double t2 = static_cast<float>(t * t);
        const double t3 = static_cast<float>(a * t2);
        if (a < 1.0) {
            return static_cast<float>((7.0 * t3 - 12.0 * t2 + double(5.3333335f)) * double(0.16666667f));
        }
        if (a < 2.0) {
            return static_cast<float>((double(-2.3333333f) * t3 + 12.0 * t2 - 20.0 * a + double(10.666667f)) *
                                      double(0.16666667f));
        }
        return 0.0f;
    }
    case 6: {
        if (a >= 3.0) {
            return 0.0f;
        }
        const double pi = 3.1415927f;
        const auto sinc = [pi](double x) { return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x); };
        return static_cast<float>(sinc(a) * sinc(a * double(0.33333334f)));
    }
    default:
        return 0.0f;
    }
}

// Indexed without a check, so code must be 0 to 6. Bell has support 2 though its curve ends at
// 1.5, which adds contributors of weight 0 to a window.
float support(int code) {
    static const float table[] = {0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 3.0f};
    return table[code];
}

// The low edge is not repeated but the high one is: with n = 3, -1 becomes 1 and 3 becomes 2. One
// reflection may not be enough, hence the loop: with n = 1, -1 goes to 1 and then to 0. n must be
// at least 1, or no position is ever in range.
static int mirror(long j, long n) {
    for (;;) {
        if (j < 0) {
            j = -j;
        } else if (j >= n) {
            j = 2 * n - j - 1;
        } else {
            return static_cast<int>(j);
        }
    }
}

std::vector<std::vector<Weight>> windows(int n, int target_size, int code) {
    const float scale = static_cast<float>(double(target_size) / double(n));
    std::vector<std::vector<Weight>> out(static_cast<std::size_t>(target_size));
    const float s = support(code);
    for (int i = 0; i < target_size; ++i) {
        const double quotient = double(i) / double(scale);
        const float centre = static_cast<float>(quotient);
        if (scale < 1.0f) {
            const float fscale = 1.0f / scale;
            const float width = s * fscale;
            const float r = 1.0f / fscale;
            // The left end uses the unrounded quotient, the right end the centre rounded to float.
            // For 300 to 100, support 1, position 50, the quotient is about 149.9999955, so left
            // is 147, while the centre rounds to 150 and right is 153: seven positions, not six.
            const long left = static_cast<long>(std::ceil(quotient - double(width)));
            const long right = static_cast<long>(std::floor(double(centre) + double(width)));
            for (long j = left; j <= right; ++j) {
                const float arg = static_cast<float>((double(centre) - double(j)) * double(r));
                const float w = static_cast<float>(double(filter(code, arg)) * double(r));
                out[i].push_back({mirror(j, n), w});
            }
        } else {
            const long left = static_cast<long>(std::ceil(quotient - double(s)));
            const long right = static_cast<long>(std::floor(double(centre) + double(s)));
            for (long j = left; j <= right; ++j) {
                out[i].push_back(
                    {mirror(j, n), filter(code, static_cast<float>(double(centre) - double(j)))});
            }
        }
    }
    return out;
}

double weighted_sum(const std::vector<Weight> &window, const std::vector<int> &line) {
    double sum = 0.0;
    for (const Weight &w : window) {
        sum += double(w.weight) * double(line[static_cast<std::size_t>(w.pixel)]);
    }
    return sum;
}

int convert(double sum, int max) {
    // Rounding to float comes before truncation, so 99.9999977 becomes 100 and not 99. Testing the
    // top first also keeps large sums out of the int cast.
    const float f = static_cast<float>(sum);
    if (f >= float(max)) {
        return max;
    }
    const int v = static_cast<int>(f);
    return v < 0 ? 0 : v;
}

Result resample(const Image &source, int target_width, int target_height, int code) {
    Result r;
    r.intermediate = Image{target_width, source.height, source.channels, source.max, {}};
    r.intermediate.samples.resize(static_cast<std::size_t>(target_width) * source.height * source.channels);
    const auto across = windows(source.width, target_width, code);
    std::vector<int> line;
    for (int y = 0; y < source.height; ++y) {
        for (int c = 0; c < source.channels; ++c) {
            line.clear();
            for (int x = 0; x < source.width; ++x) {
                line.push_back(source.at(x, y, c));
            }
            for (int i = 0; i < target_width; ++i) {
                r.intermediate
                    .samples[(static_cast<std::size_t>(y) * target_width + i) * source.channels + c] =
                    convert(weighted_sum(across[i], line), source.max);
            }
        }
    }
    r.target = Image{target_width, target_height, source.channels, source.max, {}};
    r.target.samples.resize(static_cast<std::size_t>(target_width) * target_height * source.channels);
    const auto down = windows(source.height, target_height, code);
    for (int x = 0; x < target_width; ++x) {
        for (int c = 0; c < source.channels; ++c) {
            line.clear();
            for (int y = 0; y < source.height; ++y) {
                line.push_back(r.intermediate.at(x, y, c));
            }
            for (int j = 0; j < target_height; ++j) {
                r.target.samples[(static_cast<std::size_t>(j) * target_width + x) * source.channels + c] =
                    convert(weighted_sum(down[j], line), source.max);
            }
        }
    }
    return r;
}

} // namespace reference
