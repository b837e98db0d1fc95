// Bounded reading of a container file (HEIF, PNG, WebP, a raw file's own
// layout) through the input slot, for the readers that look for the EXIF
// data inside it.
//
// A container is hostile input like any other: every length it states is
// checked against the file before a byte is read, and no reader loops more
// often than the file has bytes for. A part that does not lie inside the
// file is simply not read (the reader then calls the file corrupted); only
// a failing read of the file itself ends the program, as everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shotmeta {

class container_input {
  public:
    // The input slot's file, measured once.
    container_input();
    [[nodiscard]] std::uint64_t length() const { return length_; }
    // Reads n bytes at the file offset when all of them lie inside the file.
    bool read(std::uint64_t offset, void *buffer, std::size_t n) const;
    [[nodiscard]] std::optional<std::uint32_t> u16(std::uint32_t order, std::uint64_t offset) const;
    [[nodiscard]] std::optional<std::uint32_t> u32(std::uint32_t order, std::uint64_t offset) const;
    [[nodiscard]] std::optional<std::uint64_t> u64(std::uint32_t order, std::uint64_t offset) const;
    // Whether the part [offset, offset + n) lies inside the file.
    [[nodiscard]] bool holds(std::uint64_t offset, std::uint64_t n) const {
        return offset <= length_ && n <= length_ - offset;
    }

  private:
    std::uint64_t length_ = 0;
};

// Where a TIFF structure lies in the file: its header's offset and its
// length. Its offsets count from the header.
struct tiff_window {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What a container reader found.
enum class find_status {
    found,       // the window is set
    no_exif,     // a sound file without EXIF data
    corrupted,   // a length or offset that does not fit the file
    unsupported, // EXIF data this program does not read; the reason says how
    brotli,      // EXIF data compressed with Brotli: the window holds the compressed bytes
};

// Why EXIF data that are there cannot be read.
enum class unsupported_form {
    none,
    pieces, // a HEIF item in several extents
};

struct find_result {
    find_status status = find_status::no_exif;
    tiff_window window;
    unsupported_form reason = unsupported_form::none;
};

inline find_result found_at(std::uint64_t offset, std::uint64_t length) {
    return {find_status::found, {offset, length}, unsupported_form::none};
}
inline find_result status_only(find_status status) {
    return {status, {}, unsupported_form::none};
}
inline find_result unsupported(unsupported_form reason) {
    return {find_status::unsupported, {}, reason};
}

} // namespace shotmeta
