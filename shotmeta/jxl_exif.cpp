// The Exif box of a JPEG XL file.
//
// Only the box container (it starts with the 12-byte box "JXL " and the
// bytes 0D 0A 87 0A) can hold EXIF data; a bare code stream (FF 0A) has
// none. The Exif box's body starts with a 32-bit big-endian count of the
// bytes in front of the TIFF header. A writer may instead compress the box
// with Brotli into a "brob" box whose body starts with the type "Exif" (cjxl
// does so by default); its compressed bytes are reported for the caller to
// decompress.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

namespace shotmeta {

find_result find_jxl_exif(const container_input &in) {
    std::uint64_t at = 0;
    while (at < in.length()) {
        const auto box = read_box(in, at, in.length());
        if (!box) {
            return status_only(find_status::corrupted);
        }
        if (box->type == fourcc("Exif")) {
            const auto skip = in.u32(BYTE_ORDER_MM, box->body);
            if (!skip || box->end - box->body < 4 || *skip > box->end - box->body - 4) {
                return status_only(find_status::corrupted);
            }
            const std::uint64_t start = box->body + 4 + *skip;
            return found_at(start, box->end - start);
        }
        if (box->type == fourcc("brob") && in.u32(BYTE_ORDER_MM, box->body) == fourcc("Exif")) {
            return {find_status::brotli, {box->body + 4, box->end - box->body - 4}, unsupported_form::none};
        }
        at = box->end;
    }
    return status_only(find_status::no_exif);
}

} // namespace shotmeta
