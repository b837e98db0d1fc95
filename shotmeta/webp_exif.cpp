// The EXIF chunk of a WebP file.
//
// A WebP file is a RIFF file of form "WEBP": "RIFF", a 32-bit little-endian
// size of what follows, "WEBP", then chunks of a four-letter name, a 32-bit
// little-endian size and the data, padded to an even length. The extended
// format (VP8X) may carry an "EXIF" chunk; its data are a TIFF structure,
// though some writers put the JPEG segment's "Exif\0\0" in front of it.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

#include <algorithm>
#include <cstring>

namespace shotmeta {

find_result find_webp_exif(const container_input &in) {
    const auto riff_size = in.u32(BYTE_ORDER_II, 4);
    if (!riff_size) {
        return status_only(find_status::corrupted);
    }
    // A RIFF size beyond the file is a cut file: the chunks that are there
    // are still read, each checked against the file.
    const std::uint64_t end = std::min<std::uint64_t>(in.length(), 8 + std::uint64_t{*riff_size});
    std::uint64_t at = 12;
    while (at + 8 <= end) {
        const auto name = in.u32(BYTE_ORDER_MM, at);
        const auto size = in.u32(BYTE_ORDER_II, at + 4);
        if (!name || !size || *size > end - (at + 8)) {
            return status_only(find_status::corrupted);
        }
        if (*name == fourcc("EXIF")) {
            std::uint64_t start = at + 8;
            std::uint64_t length = *size;
            unsigned char prefix[6];
            if (length >= 6 && in.read(start, prefix, sizeof prefix) &&
                std::memcmp(prefix, "Exif\0\0", 6) == 0) {
                start += 6;
                length -= 6;
            }
            return found_at(start, length);
        }
        at += 8 + std::uint64_t{*size} + (*size & 1);
    }
    return status_only(find_status::no_exif);
}

} // namespace shotmeta
