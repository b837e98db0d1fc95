// The EXIF data of a Fujifilm RAF file.
//
// A RAF file starts with "FUJIFILMCCD-RAW " and a fixed header; at byte 84
// it gives the offset and at byte 88 the length (32-bit big-endian) of a
// JPEG preview, whose EXIF segment holds the camera's EXIF data with the
// Fujifilm MakerNote. The raw data's own directories hold no EXIF fields.
#include "container_readers.h"
#include "guarded_io.h"

namespace shotmeta {

find_result find_raf_exif(const container_input &in) {
    const auto offset = in.u32(BYTE_ORDER_MM, 84);
    const auto length = in.u32(BYTE_ORDER_MM, 88);
    if (!offset || !length || !in.holds(*offset, *length)) {
        return status_only(find_status::corrupted);
    }
    return find_embedded_jpeg_exif(in, *offset, *length);
}

} // namespace shotmeta
