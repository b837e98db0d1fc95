// The EXIF data of a Canon CR3 file.
//
// A CR3 file is an ISO base media file of brand "crx ". Its moov box holds
// a uuid box with Canon's identifier 85C0B687-820F-11E0-8111-F4CE462B6A48,
// and in it the boxes CMT1 to CMT4, each a TIFF structure with a header of
// its own: IFD0, the EXIF directory, the Canon MakerNote directory and the
// GPS directory.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

#include <cstring>

namespace shotmeta {

namespace {

constexpr unsigned char CANON_UUID[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                          0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};

// The Canon metadata box among moov's children: found, or the status.
find_status find_canon_box(const container_input &in, const bmff_box &moov, bmff_box &canon) {
    std::uint64_t at = moov.body;
    while (at < moov.end) {
        const auto box = read_box(in, at, moov.end);
        if (!box) {
            return find_status::corrupted;
        }
        unsigned char id[16];
        if (box->type == fourcc("uuid") && box->end - box->body >= 16 && in.read(box->body, id, sizeof id) &&
            std::memcmp(id, CANON_UUID, sizeof id) == 0) {
            canon = *box;
            canon.body += 16;
            return find_status::found;
        }
        at = box->end;
    }
    return find_status::no_exif;
}

} // namespace

cr3_parts find_cr3_exif(const container_input &in) {
    cr3_parts parts;
    bmff_box moov;
    switch (find_box(in, 0, in.length(), fourcc("moov"), moov)) {
    case box_search::found:
        break;
    case box_search::not_found:
        parts.status = find_status::no_exif;
        return parts;
    case box_search::corrupted:
        parts.status = find_status::corrupted;
        return parts;
    }
    bmff_box canon;
    parts.status = find_canon_box(in, moov, canon);
    if (parts.status != find_status::found) {
        return parts;
    }
    struct wanted {
        std::uint32_t type;
        tiff_window *window;
    };
    const wanted boxes[] = {{fourcc("CMT1"), &parts.ifd0},
                            {fourcc("CMT2"), &parts.exif},
                            {fourcc("CMT3"), &parts.makernote},
                            {fourcc("CMT4"), &parts.gps}};
    for (const wanted &w : boxes) {
        bmff_box box;
        const box_search search = find_box(in, canon.body, canon.end, w.type, box);
        if (search == box_search::corrupted) {
            parts.status = find_status::corrupted;
            return parts;
        }
        if (search == box_search::found) {
            *w.window = {box.body, box.end - box.body};
        }
    }
    if (parts.ifd0.length == 0 || parts.exif.length == 0) {
        parts.status = find_status::no_exif;
    }
    return parts;
}

} // namespace shotmeta
