// The bytes of one pixel row in the layout pxk and pxkfuncs share: rows
// padded to a multiple of 4 bytes, ((width * bpp + 31) / 32) * 4. Computed
// exactly in 64 bits with C's truncating division, so any int width and
// depth give the value the 32-bit formula gives where that one does not
// overflow (negative for a negative width); callers decide what size they
// accept.
#pragma once

#include <cstdint>

namespace common {

constexpr std::int64_t row_stride(std::int64_t width, std::int64_t bpp) {
    return (width * bpp + 31) / 32 * 4;
}

} // namespace common
