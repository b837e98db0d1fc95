// The EXIF data of a Minolta MRW file.
//
// An MRW file starts with the block "\0MRM": a four-byte name and a 32-bit
// big-endian length, whose body is a row of such blocks (PRD, TTW, WBG,
// RIF, PAD) in front of the raw data. The TTW block holds a TIFF structure
// with IFD0, the EXIF directory and the Minolta MakerNote.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

namespace shotmeta {

find_result find_mrw_exif(const container_input &in) {
    const auto header = in.u32(BYTE_ORDER_MM, 4);
    if (!header || !in.holds(8, *header)) {
        return status_only(find_status::corrupted);
    }
    const std::uint64_t end = 8 + std::uint64_t{*header};
    std::uint64_t at = 8;
    while (at + 8 <= end) {
        const auto name = in.u32(BYTE_ORDER_MM, at);
        const auto length = in.u32(BYTE_ORDER_MM, at + 4);
        if (!name || !length || *length > end - (at + 8)) {
            return status_only(find_status::corrupted);
        }
        if (*name == fourcc("\0TTW")) {
            return found_at(at + 8, *length);
        }
        at += 8 + std::uint64_t{*length};
    }
    return status_only(find_status::no_exif);
}

} // namespace shotmeta
