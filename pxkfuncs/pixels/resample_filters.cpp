// The six resampling filters as functions of the distance from a window's
// centre, and their supports, in the arithmetic the top of resample.cpp
// describes (single-precision weights from double expressions).
#include "resample.h"

#include <cmath>

namespace pxkfuncs {
namespace {

constexpr double kPi = 3.1415927f; // single-precision pi: sinc of a whole number is tiny, not 0

// At zero the quotient would be 0 / 0, a NaN that would spread into every sum using the weight, so
// the limit 1 is returned directly.
double sinc(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    x *= kPi;
    return std::sin(x) / x;
}

} // namespace

// The interval is open on one side so that a centre halfway between two positions counts only one:
// centre 2.5 gives t = 0.5 for position 2 (weight 1) and t = -0.5 for position 3 (weight 0).
float filter_box(float t) {
    return t > -0.5f && t <= 0.5f ? 1.0f : 0.0f;
}

float filter_triangle(float t) {
    const double a = std::fabs(t);
    return a < 1.0 ? static_cast<float>(1.0 - a) : 0.0f;
}

float filter_bell(float t) {
    const double a = std::fabs(t);
    if (a < 0.5) {
        return static_cast<float>(0.75 - a * a);
    }
    // Both pieces give 0.5 at a = 0.5, so the curve has no step there.
    if (a < 1.5) {
        const double d = a - 1.5;
        return static_cast<float>(0.5 * (d * d));
    }
    return 0.0f;
}

float filter_bspline(float t) {
    const double a = std::fabs(t);
    if (a < 1.0) {
        const double aa = a * a;
        // At whole distances 0 and 1 the weights are about 2/3 and 1/6, so even at unchanged size
        // a sample takes in its neighbours.
        return static_cast<float>(0.5 * aa * a - aa + static_cast<double>(0.6666667f));
    }
    if (a < 2.0) {
        const double d = 2.0 - a;
        return static_cast<float>(d * d * d * static_cast<double>(0.16666667f));
    }
    return 0.0f;
}

float filter_mitchell(float t) {
    const float tt = static_cast<float>(static_cast<double>(t) * t);
    const double a = std::fabs(t);
    // The cube is rounded to single precision before it is widened again; keeping it in double
    // would change the last bits of some weights.
    const double ttt = static_cast<float>(a * tt);
    constexpr double sixth = 0.16666667f;
    if (a < 1.0) {
        return static_cast<float>((7.0 * ttt - 12.0 * tt + static_cast<double>(5.3333335f)) * sixth);
    }
    if (a < 2.0) {
        // Negative over most of this range, which is where overshoot comes from. Both pieces meet
        // at a = 1 with about 0.0556.
        return static_cast<float>((static_cast<double>(-2.3333333f) * ttt + 12.0 * tt - 20.0 * a +
                                   static_cast<double>(10.666667f)) *
                                  sixth);
    }
    return 0.0f;
}

float filter_lanczos(float t) {
    const double a = std::fabs(t);
    if (a >= 3.0) {
        return 0.0f;
    }
    return static_cast<float>(sinc(a) * sinc(a * static_cast<double>(0.33333334f)));
}

bool resample_filter_for_code(int filter_code, ResampleFilter *filter, float *support) {
    static constexpr struct {
        ResampleFilter filter;
        float support;
    } table[] = {
        {filter_box, 1.0f},     {filter_triangle, 1.0f}, {filter_bell, 2.0f},
        {filter_bspline, 2.0f}, {filter_mitchell, 2.0f}, {filter_lanczos, 3.0f},
    };
    // The table starts at code 1, hence the index filter_code - 1. For a rejected code neither
    // output is written.
    if (filter_code < 1 || filter_code > 6) {
        return false;
    }
    *filter = table[filter_code - 1].filter;
    *support = table[filter_code - 1].support;
    return true;
}

} // namespace pxkfuncs
