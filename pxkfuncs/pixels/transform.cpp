// Workers that mirror, flip, transpose and palette-expand pixel buffers.
//
// Rotations are compositions of these: 90 degrees is a transposition and a
// flip of the rows, 270 a transposition and a mirror, 180 a flip and a
// mirror. All of them keep pixel values; only positions change.
//
// This file holds the sizes and the rotation by a multiple of 90 degrees;
// the mirror and flip are in transform_mirror.cpp, the transposition in
// transform_transpose.cpp, the palette expansion in transform_palette.cpp.
#include "transform.h"

#include "transform_internal.h"

#include "common/row_stride.h"

#include <limits>
#include <utility>

namespace pxkfuncs {

namespace {

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int32_t>::max();

} // namespace

std::int64_t transform_row_stride(std::int64_t width, std::int64_t bpp) {
    if (width <= 0 || bpp <= 0 || width > kMaxSize || bpp > kMaxSize) {
        return -1;
    }
    const std::int64_t stride = common::row_stride(width, bpp);
    return stride <= kMaxSize ? stride : -1;
}

std::int64_t transform_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    const std::int64_t stride = transform_row_stride(width, bpp);
    if (stride < 0 || height <= 0 || height > kMaxSize) {
        return -1;
    }
    const std::int64_t size = stride * height;
    return size <= kMaxSize ? size : -1;
}

int normalise_angle(int angle) {
    const int rest = angle % 360; // truncates toward zero: -90 % 360 is -90
    return rest < 0 ? rest + 360 : rest;
}

bool rotate_image(ImageHeader &header, PxkBuffer &data, std::int32_t &size, int angle) {
    if (!transform_depth_supported(header.bpp)) {
        return false;
    }
    if (angle == 180) {
        return flip_rows(header, data.get()) && mirror_rows(header, data.get());
    }
    if (angle != 90 && angle != 270) {
        return false;
    }
    // A transposition followed by a flip of the rows (90) or a mirror of
    // each row (270), done in one pass that writes every pixel straight to
    // its turned place.
    std::int64_t new_size = 0;
    PxkBuffer turned_data = turned_copy(header, data.get(), new_size, angle == 90 ? Turn::k90 : Turn::k270);
    if (!turned_data) {
        return false;
    }
    std::swap(header.width, header.height);
    data = std::move(turned_data);
    size = static_cast<std::int32_t>(new_size);
    return true;
}

} // namespace pxkfuncs
