// The boxes of the ISO base media file format, which HEIF, AVIF, Canon's
// CR3 and the JPEG XL container share: a 32-bit big-endian size (0: up to
// the end of the enclosing box; 1: a 64-bit size follows), a four-letter
// type, then the body. Boxes nest.
#pragma once

#include "container_input.h"

#include <cstdint>
#include <optional>

namespace shotmeta {

constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return (std::uint32_t{static_cast<unsigned char>(name[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(name[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(name[2])} << 8) | static_cast<unsigned char>(name[3]);
}

struct bmff_box {
    std::uint32_t type = 0;
    std::uint64_t start = 0; // the size field
    std::uint64_t body = 0;  // the first byte after size, type (and 64-bit size)
    std::uint64_t end = 0;   // one past the last byte
};

// The box whose header starts at `at`, if it lies inside [at, limit) and
// its size is sound (at least its own header).
std::optional<bmff_box> read_box(const container_input &in, std::uint64_t at, std::uint64_t limit);

// Looks among the boxes that fill [from, limit) for the first of `type`.
// found: the box; not_found: the boxes were sound but none had the type;
// corrupted: a box header that does not fit. Each box takes at least 8
// bytes, so the walk ends.
enum class box_search { found, not_found, corrupted };
box_search find_box(const container_input &in, std::uint64_t from, std::uint64_t limit, std::uint32_t type,
                    bmff_box &box);

} // namespace shotmeta
