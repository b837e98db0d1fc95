// What the transform files share besides transform.h: the SSE switches,
// the band size of the threaded workers, the bytes of a row that hold
// pixels, and the turned copy the rotations are made of.
#pragma once

#include "transform.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRANSFORM_HAVE_SSSE3 1
#define TRANSFORM_HAVE_SSE2 1 // part of every x86-64 processor
#endif

namespace pxkfuncs {

// Below this many pixels per band a thread costs more than it saves.
inline constexpr long long kPixelsPerBand = 1 << 18;

// Bytes of a row that hold pixels (the rest up to the stride is padding).
inline std::int64_t used_row_bytes(std::int64_t width, int bpp) {
    return (width * bpp + 7) / 8;
}

// Target row r of the turned image is column r of the source read down
// (transpose), column width-1-r (a turn by 90), or column r read up (270).
enum class Turn { kTranspose, k90, k270 };

// The transposition in a new buffer (null when it cannot be made); the
// source stays as it is.
PxkBuffer turned_copy(const ImageHeader &header, const unsigned char *data, std::int64_t &new_size,
                      Turn turn);

} // namespace pxkfuncs
