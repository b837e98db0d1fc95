// Reading the metadata directories of a NEF/TIFF source and completing them.
//
// The MakerNote is a block of bytes from the file, so every walk over its
// directory checks each 12-byte entry against the block's size before it
// reads it; a directory that does not fit is simply "no ISO speed found".
#include "exif_extract.h"

#include "cli.h"
#include "fatal.h"
#include "guarded_io.h"
#include "maker_notes.h"
#include "makernote_extent.h"

#include <cstring>
#include <string>

namespace shotmeta {

entry_list ifd0_list;
entry_list exif_list;
std::optional<entry_list> interop_list;
std::optional<entry_list> gps_list;
ifd_entry *makernote_entry = nullptr;

namespace {

// IFD0 fields that belong in a JPEG's EXIF block; everything else in a raw
// file's IFD0 describes the raw image (strips, sub-IFDs, sample layout).
constexpr std::uint32_t ifd0_keep_tags[] = {
    0x010E, // ImageDescription
    0x010F, // Make
    0x0110, // Model
    0x0112, // Orientation
    0x011A, // XResolution
    0x011B, // YResolution
    0x0128, // ResolutionUnit
    0x0131, // Software
    0x0132, // DateTime
    0x013B, // Artist
    0x0213, // YCbCrPositioning
    0x8298, // Copyright
    0x8769, // ExifIFDPointer
    0x8825, // GPSInfoIFDPointer
};

// ISO speeds of the ISO setting (MakerNote tag 0x0006) of the early Nikon
// MakerNote with a "Nikon\0" header and no TIFF header; 0: no speed.
constexpr std::uint32_t iso_index_values[6] = {80, 0, 160, 0, 320, 100};

bool kept_in_ifd0(std::uint32_t tag) {
    for (std::uint32_t keep : ifd0_keep_tags) {
        if (keep == tag) {
            return true;
        }
    }
    return false;
}

// The Make value as text: its characters up to the first zero byte, at most
// its count.
std::string make_text(const ifd_entry &make) {
    const auto *chars = reinterpret_cast<const char *>(make.data());
    return std::string(chars, strnlen(chars, make.size));
}

bool made_by_nikon(const ifd_entry *make) {
    if (make == nullptr || make->size < 5) {
        return false;
    }
    return std::memcmp(make->data(), "NIKON", 5) == 0 || std::memcmp(make->data(), "Nikon", 5) == 0;
}

void add_short_if_missing(std::uint32_t tag, std::uint32_t value) {
    if (find_entry(tag, 0, ifd0_list) == nullptr) {
        ifd_entry entry = new_entry(tag, 3, 1);
        put_u16(byte_order, entry.writable_data(), value);
        insert_entry(std::move(entry), ifd0_list);
    }
}

void add_rational_if_missing(std::uint32_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    if (find_entry(tag, 0, ifd0_list) == nullptr) {
        ifd_entry entry = new_entry(tag, 5, 1);
        put_u32(byte_order, entry.writable_data(), numerator);
        put_u32(byte_order, entry.writable_data() + 4, denominator);
        insert_entry(std::move(entry), ifd0_list);
    }
}

// Where the MakerNote's own directory starts and the byte order inside it.
struct makernote_directory {
    std::uint64_t start;
    std::uint32_t order;
};

std::optional<makernote_directory> locate_directory(std::uint32_t layout, const ifd_entry &note) {
    switch (layout) {
    case MAKERNOTE_NONE:
        return std::nullopt;
    case MAKERNOTE_BARE_IFD:
        return makernote_directory{0, byte_order};
    case MAKERNOTE_HEADER_IFD:
        return makernote_directory{8, byte_order};
    default:
        // Embedded TIFF header at byte 10; its offsets count from there.
        return makernote_directory{10 + std::uint64_t{get_u32(layout, note.data() + 14)}, layout};
    }
}

// The ISO speed the MakerNote's directory records, or 0.
std::uint32_t makernote_iso(std::uint32_t layout, const ifd_entry &note) {
    const auto dir = locate_directory(layout, note);
    const std::uint64_t s = note.size;
    if (!dir || dir->start + 2 > s) {
        return 0;
    }
    const unsigned char *data = note.data();
    const std::uint32_t n = get_u16(dir->order, data + dir->start);
    if (n == 0 || 12 * std::uint64_t{n} > s) {
        return 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = dir->start + 2 + 12 * std::uint64_t{i};
        if (at + 12 > s) {
            return 0; // the entry would reach beyond the MakerNote
        }
        const unsigned char *entry = data + at;
        const std::uint32_t tag = get_u16(dir->order, entry);
        const std::uint32_t type = get_u16(dir->order, entry + 2);
        const std::uint32_t count = get_u32(dir->order, entry + 4);
        if (layout == MAKERNOTE_HEADER_IFD) {
            if (tag == 0x0006 && type == 3 && count == 1) {
                const std::uint32_t index = get_u16(dir->order, entry + 8);
                if (index <= 5) {
                    return iso_index_values[index];
                }
            }
        } else if (tag == 0x0002 && type == 3 && (count == 1 || count == 2)) {
            // ISO: two SHORTs (0 and the speed) in later models, one before.
            return get_u16(dir->order, entry + (count == 1 ? 8 : 10));
        }
    }
    return 0;
}

} // namespace

ifd_entry *find_makernote(entry_list &list) {
    for (ifd_entry &entry : list) {
        if (entry.live != 0 && entry.tag == TAG_MAKERNOTE) {
            return &entry;
        }
    }
    return nullptr;
}

void clear_tiff_source() {
    makernote_entry = nullptr;
    carried_note = {};
    raw_ifd0_iso = 0;
    dng_makernote_order = 0;
    ifd0_list.clear();
    exif_list.clear();
    interop_list.reset();
    gps_list.reset();
    release_source_values();
}

void read_tiff_source(const char *source) {
    ifd0_list = read_ifd(read_u32(byte_order));

    const ifd_entry *make = find_entry(TAG_MAKE, 2, ifd0_list);
    if (opt_any_make == 0 && !made_by_nikon(make)) {
        const std::string maker = make != nullptr ? make_text(*make) : "<unknown>";
        fatal("File '%s' was not produced by a Nikon camera,\nmanufacturer is '%s'", source, maker.c_str());
    }

    const ifd_entry *exif = find_entry(TAG_EXIF_IFD, 4, ifd0_list);
    if (exif == nullptr) {
        fatal("No EXIF data found in '%s'", source);
    }
    exif_list = read_ifd(get_u32(byte_order, exif->data()));

    if (const ifd_entry *interop = find_entry(TAG_INTEROP_IFD, 4, exif_list)) {
        interop_list = read_ifd(get_u32(byte_order, interop->data()));
    }
    if (const ifd_entry *gps = find_entry(TAG_GPS_IFD, 4, ifd0_list)) {
        gps_list = read_ifd(get_u32(byte_order, gps->data()));
    }
}

void prune_ifd0() {
    for (ifd_entry &entry : ifd0_list) {
        if (entry.live != 0 && !kept_in_ifd0(entry.tag)) {
            entry.live = 0;
        }
    }
    add_rational_if_missing(0x011A, 300, 1); // XResolution
    add_rational_if_missing(0x011B, 300, 1); // YResolution
    add_short_if_missing(0x0128, 2);         // ResolutionUnit: inches
    add_short_if_missing(0x0213, 2);         // YCbCrPositioning: co-sited
}

std::uint32_t makernote_layout() {
    if (makernote_entry == nullptr || makernote_entry->size <= 17) {
        return MAKERNOTE_NONE;
    }
    const unsigned char *data = makernote_entry->data();
    if (std::memcmp(data, "Nikon\0", 6) != 0) {
        return MAKERNOTE_BARE_IFD;
    }
    const std::uint32_t order = get_u16(BYTE_ORDER_MM, data + 10);
    if ((order == BYTE_ORDER_MM || order == BYTE_ORDER_II) && get_u16(order, data + 12) == 42) {
        return order;
    }
    return MAKERNOTE_HEADER_IFD;
}

int fix_iso() {
    if (find_entry(TAG_ISO_SPEED, 0, exif_list) != nullptr) {
        return 0;
    }
    std::uint32_t speed = 0;
    if (makernote_entry == nullptr) {
        speed = 0;
    } else if (opt_any_make != 0 && !nikon_makernote()) {
        speed = makernote_iso_any();
    } else {
        speed = makernote_iso(makernote_layout(), *makernote_entry);
    }
    if (speed == 0 && opt_any_make != 0) {
        speed = raw_ifd0_iso;
    }
    if (speed == 0) {
        return -1;
    }
    ifd_entry iso = new_entry(TAG_ISO_SPEED, 3, 1);
    put_u16(byte_order, iso.writable_data(), speed);
    insert_entry(std::move(iso), exif_list);
    return 0;
}

} // namespace shotmeta
