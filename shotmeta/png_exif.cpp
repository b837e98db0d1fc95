// The eXIf chunk of a PNG file.
//
// A PNG is its 8-byte signature and then chunks: a 32-bit big-endian data
// length (at most 2^31 - 1), a four-letter type, the data and a CRC. The
// eXIf chunk's data are a TIFF structure as it is. The walk ends at IEND;
// each chunk takes at least 12 bytes, so it ends with the file as well.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

namespace shotmeta {

find_result find_png_exif(const container_input &in) {
    std::uint64_t at = 8;
    while (at < in.length()) {
        const auto length = in.u32(BYTE_ORDER_MM, at);
        const auto type = in.u32(BYTE_ORDER_MM, at + 4);
        if (!length || !type || *length > 0x7FFFFFFFU || !in.holds(at + 8, std::uint64_t{*length} + 4)) {
            return status_only(find_status::corrupted);
        }
        if (*type == fourcc("eXIf")) {
            return found_at(at + 8, *length);
        }
        if (*type == fourcc("IEND")) {
            break;
        }
        at += 12 + std::uint64_t{*length};
    }
    return status_only(find_status::no_exif);
}

} // namespace shotmeta
