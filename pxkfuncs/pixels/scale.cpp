// The simple scaler and the algorithm table lookups.
//
// scale_simple works out once per call how many source pixels (and rows)
// to advance after each target pixel (row), then walks the rows with one
// row function per depth; a row whose width does not change is one block
// copy. Positions are computed with 64-bit products, so large sources
// against large targets stay exact.
#include "scale.h"

#include "pxkmem.h"

#include "common/row_stride.h"

#include <cstring>

namespace pxkfuncs {
namespace {

std::ptrdiff_t stride_of(std::int64_t width, std::int64_t bpp) {
    return static_cast<std::ptrdiff_t>(common::row_stride(width, bpp));
}

using RowFunction = void (*)(const unsigned char *in, unsigned char *out, int width,
                             const std::int32_t *xstep);

void row_1(const unsigned char *in, unsigned char *out, int width, const std::int32_t *xstep) {
    std::int64_t p = 0;
    unsigned char byte = 0;
    for (int i = 0; i < width; ++i) {
        if ((in[p / 8] & (0x80 >> (p % 8))) != 0) {
            byte = static_cast<unsigned char>(byte | (0x80 >> (i % 8)));
        }
        if (i % 8 == 7) {
            *out++ = byte;
            byte = 0;
        }
        p += xstep[i];
    }
    if (width % 8 != 0) {
        *out = byte;
    }
}

void row_4(const unsigned char *in, unsigned char *out, int width, const std::int32_t *xstep) {
    std::int64_t p = 0;
    for (int i = 0; i < width; ++i) {
        const unsigned nibble = (p % 2 == 0 ? in[p / 2] >> 4 : in[p / 2]) & 0x0F;
        if (i % 2 == 0) {
            out[i / 2] = static_cast<unsigned char>(nibble << 4);
        } else {
            out[i / 2] = static_cast<unsigned char>(out[i / 2] | nibble);
        }
        p += xstep[i];
    }
}

template <int Bytes>
void row_bytes(const unsigned char *in, unsigned char *out, int width, const std::int32_t *xstep) {
    const unsigned char *from = in;
    for (int i = 0; i < width; ++i) {
        std::memcpy(out, from, Bytes);
        out += Bytes;
        from += static_cast<std::ptrdiff_t>(xstep[i]) * Bytes;
    }
}

std::ptrdiff_t copy_bytes(int width, int bpp) {
    switch (bpp) {
    case 1:
        return (static_cast<std::ptrdiff_t>(width) + 7) / 8;
    case 4:
        return (static_cast<std::ptrdiff_t>(width) + 1) / 2;
    default:
        return static_cast<std::ptrdiff_t>(width) * (bpp / 8);
    }
}

RowFunction row_function(int bpp) {
    switch (bpp) {
    case 1:
        return row_1;
    case 4:
        return row_4;
    case 8:
        return row_bytes<1>;
    case 24:
        return row_bytes<3>;
    case 32:
        return row_bytes<4>;
    case 48:
        return row_bytes<6>;
    case 64:
        return row_bytes<8>;
    default:
        return nullptr;
    }
}

// Entry i becomes the advance after output position i: the difference of
// floor((i + 1) * source / target) and floor(i * source / target).
void fill_steps(std::int32_t *step, int source, int target) {
    for (int i = 0; i <= target; ++i) {
        step[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(i) * source / target);
    }
    for (int i = 0; i < target; ++i) {
        step[i] = step[i + 1] - step[i];
    }
}

} // namespace

int find_scale_algorithm(const char *name) {
    for (int i = 0; i < kScaleAlgorithmCount; ++i) {
        if (std::strcmp(name, scale_algorithm_table[i].name) == 0) {
            return i;
        }
    }
    return -1;
}

bool scale_depth_supported(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64;
}

int scale_simple(const unsigned char *source, int source_width, int source_height, unsigned char *target,
                 int target_width, int target_height, int bpp) {
    if (source == nullptr || target == nullptr || source_width < 0 || source_height < 0 || target_width < 0 ||
        target_height < 0) {
        return 9;
    }
    // A source without pixels has none to sample for a target that has some.
    if ((source_width == 0 && target_width > 0) || (source_height == 0 && target_height > 0)) {
        return 9;
    }
    const std::int64_t entries = static_cast<std::int64_t>(target_width) + target_height + 2;
    auto *steps = static_cast<std::int32_t *>(pxkmem_alloc(entries * 4));
    if (steps == nullptr) {
        return 1;
    }
    std::int32_t *xstep = steps;
    std::int32_t *ystep = steps + target_width + 1;
    if (target_width > 0) {
        fill_steps(xstep, source_width, target_width);
    }
    if (target_height > 0) {
        fill_steps(ystep, source_height, target_height);
    }
    const RowFunction scale_row = row_function(bpp);
    if (scale_row == nullptr) {
        pxkmem_free(steps);
        return 2;
    }
    const std::ptrdiff_t in_stride = stride_of(source_width, bpp), out_stride = stride_of(target_width, bpp);
    const bool same_width = target_width == source_width;
    const unsigned char *in = source;
    unsigned char *out = target;
    for (int row = 0; row < target_height; ++row) {
        if (same_width) {
            std::memcpy(out, in, static_cast<std::size_t>(copy_bytes(target_width, bpp)));
        } else {
            scale_row(in, out, target_width, xstep);
        }
        out += out_stride;
        in += ystep[row] * in_stride;
    }
    pxkmem_free(steps);
    return 0;
}

} // namespace pxkfuncs
