// The EXIF segment of a JPEG that lies inside another file.
//
// The walk is the one of the JPEG source mode, on bounded reads: markers
// without a length are passed over, every other segment's length is checked
// against the JPEG's part of the file, and the walk stops at the start of
// scan or the end of image. Each step moves at least two bytes on.
#include "container_readers.h"
#include "guarded_io.h"

#include <cstring>

namespace shotmeta {

find_result find_embedded_jpeg_exif(const container_input &in, std::uint64_t start, std::uint64_t length) {
    if (!in.holds(start, length) || in.u16(BYTE_ORDER_MM, start) != 0xFFD8U) {
        return status_only(find_status::corrupted);
    }
    const std::uint64_t end = start + length;
    std::uint64_t at = start + 2;
    while (at + 2 <= end) {
        unsigned char marker[2];
        if (!in.read(at, marker, sizeof marker) || marker[0] != 0xFF) {
            return status_only(find_status::corrupted);
        }
        const unsigned code = marker[1];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7) || code == 0xFF) {
            at += code == 0xFF ? 1 : 2; // a fill byte, or a marker without length
            continue;
        }
        if (code == 0xD9 || code == 0xDA) {
            break;
        }
        const auto segment = in.u16(BYTE_ORDER_MM, at + 2);
        if (!segment || *segment < 2 || *segment > end - (at + 2)) {
            return status_only(find_status::corrupted);
        }
        unsigned char id[6];
        if (code == 0xE1 && *segment >= 16 && in.read(at + 4, id, sizeof id) &&
            std::memcmp(id, "Exif\0\0", 6) == 0) {
            return found_at(at + 10, *segment - 8);
        }
        at += 2 + *segment;
    }
    return status_only(find_status::no_exif);
}

} // namespace shotmeta
