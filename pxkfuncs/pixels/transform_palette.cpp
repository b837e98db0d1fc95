// Palette data (1, 4 or 8 bpp) expanded to 24 bpp, blue-green-red as the
// codec's layout stores it.
#include "transform.h"

#include "transform_internal.h"

#include "pxkmem.h"

#include <cstring>
#include <utility>

namespace pxkfuncs {

namespace {

inline void put_colour(unsigned char *out, const PaletteEntry &e) {
    out[0] = e.blue;
    out[1] = e.green;
    out[2] = e.red;
}

// Writes exactly width * 3 bytes; clearing the row padding is left to the caller.
void expand_row(const unsigned char *row, unsigned char *out, int width, int bpp, const Palette &palette) {
    switch (bpp) {
    case 8:
        for (int j = 0; j < width; ++j, out += 3) {
            put_colour(out, palette.entries[row[j]]);
        }
        break;
    case 4:
        for (int j = 0; j < width; ++j, out += 3) {
            const unsigned byte = row[j / 2];
            // The even pixel sits in the high nibble: byte 0x3A gives entry 3, then entry 10.
            put_colour(out, palette.entries[j % 2 == 0 ? byte >> 4 : byte & 0x0Fu]);
        }
        break;
    case 1:
        for (int j = 0; j < width; ++j, out += 3) {
            // The leftmost pixel is the top bit: j = 10 reads byte 1 shifted right by 5.
            put_colour(out, palette.entries[(row[j / 8] >> (7 - j % 8)) & 1u]);
        }
        break;
    default:
        break;
    }
}

} // namespace

bool expand_palette_data(ImageHeader &header, const Palette &palette, PxkBuffer &data, std::int32_t &size) {
    if (header.bpp == 24) {
        return true;
    }
    if (header.bpp != 1 && header.bpp != 4 && header.bpp != 8) {
        return false;
    }
    const std::int64_t source_stride = transform_row_stride(header.width, header.bpp);
    const std::int64_t target_stride = transform_row_stride(header.width, 24);
    const std::int64_t target_size = transform_data_size(header.width, header.height, 24);
    // A valid target_size implies a valid target_stride, so that one needs no test of its own.
    if (source_stride < 0 || target_size < 0) {
        return false;
    }
    PxkBuffer expanded = make_pxk_buffer(target_size);
    if (expanded.get() == nullptr) {
        return false;
    }
    const auto used = static_cast<std::size_t>(header.width) * 3;
    const auto tstride = static_cast<std::size_t>(target_stride);
    for (int k = 0; k < header.height; ++k) {
        const unsigned char *row =
            data.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(source_stride);
        unsigned char *out = expanded.get() + static_cast<std::size_t>(k) * tstride;
        expand_row(row, out, header.width, header.bpp, palette);
        // Width 5 fills 15 of 16 bytes, so one is cleared; width 4 fills all 12 and the length is
        // zero.
        std::memset(out + used, 0, tstride - used);
    }
    // The caller's data, size and header change only from here on, after the last possible
    // failure. The loop above still needs the old buffer and the old header.bpp, so neither may be
    // replaced earlier.
    data = std::move(expanded);
    size = static_cast<std::int32_t>(target_size);
    header.bpp = 24;
    return true;
}

} // namespace pxkfuncs
