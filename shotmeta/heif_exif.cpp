// The EXIF item of a HEIF file (HEIC, AVIF and the other brands).
//
// The meta box lists the items in its iinf box (one infe box per item,
// with the item's number and four-letter type) and says where each item's
// bytes lie in its iloc box: per item a construction method (0: offsets
// in the file, 1: offsets in the meta box's idat box), a base offset and
// extents, with field widths of 0, 4 or 8 bytes that the box itself
// declares. An Exif item's bytes begin with a 32-bit big-endian count of
// the bytes in front of the TIFF header (usually 6, for "Exif\0\0").
//
// An item spread over several extents would have to be put together
// before it can be read as one TIFF structure; phones and encoders write
// one extent, so such a file is reported, not guessed at.
#include "bmff_boxes.h"
#include "container_readers.h"
#include "guarded_io.h"

#include <algorithm>

namespace shotmeta {

namespace {

constexpr std::uint32_t EXIF_ITEM = fourcc("Exif");

// A field of 0, 4 or 8 bytes, as iloc declares them.
std::optional<std::uint64_t> read_sized(const container_input &in, std::uint64_t &at, std::uint32_t width,
                                        std::uint64_t limit) {
    if (width == 0) {
        return 0;
    }
    if (width != 4 && width != 8) {
        return std::nullopt;
    }
    if (at > limit || limit - at < width) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> value;
    if (width == 4) {
        if (const auto v = in.u32(BYTE_ORDER_MM, at)) {
            value = *v;
        }
    } else {
        value = in.u64(BYTE_ORDER_MM, at);
    }
    at += width;
    return value;
}

// The number of the Exif item, from iinf; 0 when there is none.
std::optional<std::uint32_t> exif_item_id(const container_input &in, const bmff_box &iinf) {
    const auto version = in.u32(BYTE_ORDER_MM, iinf.body);
    if (!version) {
        return std::nullopt;
    }
    std::uint64_t at = iinf.body + 4 + ((*version >> 24) == 0 ? 2 : 4);
    while (at < iinf.end) {
        const auto infe = read_box(in, at, iinf.end);
        if (!infe) {
            return std::nullopt;
        }
        at = infe->end;
        if (infe->type != fourcc("infe")) {
            continue;
        }
        const auto head = in.u32(BYTE_ORDER_MM, infe->body);
        if (!head) {
            return std::nullopt;
        }
        const std::uint32_t infe_version = *head >> 24;
        if (infe_version < 2) {
            continue; // the old form has no item type
        }
        std::uint64_t field = infe->body + 4;
        std::optional<std::uint32_t> id;
        if (infe_version == 2) {
            id = in.u16(BYTE_ORDER_MM, field);
            field += 2;
        } else {
            id = in.u32(BYTE_ORDER_MM, field);
            field += 4;
        }
        const auto type = in.u32(BYTE_ORDER_MM, field + 2); // behind the protection index
        if (!id || !type || field + 6 > infe->end) {
            return std::nullopt;
        }
        if (*type == EXIF_ITEM && *id != 0) {
            return id;
        }
    }
    return 0;
}

struct item_place {
    std::uint32_t method = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t extents = 0;
};

// Where iloc puts the item; extents 0 when the item is not listed.
std::optional<item_place> locate_item(const container_input &in, const bmff_box &iloc, std::uint32_t id) {
    const auto head = in.u32(BYTE_ORDER_MM, iloc.body);
    const auto sizes = in.u16(BYTE_ORDER_MM, iloc.body + 4);
    if (!head || !sizes) {
        return std::nullopt;
    }
    const std::uint32_t version = *head >> 24;
    if (version > 2) {
        return std::nullopt;
    }
    const std::uint32_t offset_size = (*sizes >> 12) & 15;
    const std::uint32_t length_size = (*sizes >> 8) & 15;
    const std::uint32_t base_size = (*sizes >> 4) & 15;
    const std::uint32_t index_size = version >= 1 ? (*sizes & 15) : 0;
    std::uint64_t at = iloc.body + 6;
    std::optional<std::uint32_t> count;
    if (version < 2) {
        count = in.u16(BYTE_ORDER_MM, at);
        at += 2;
    } else {
        count = in.u32(BYTE_ORDER_MM, at);
        at += 4;
    }
    if (!count) {
        return std::nullopt;
    }
    // Every item takes at least four bytes, so a count larger than the box
    // allows ends at the box's end below.
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::optional<std::uint32_t> item;
        if (version < 2) {
            item = in.u16(BYTE_ORDER_MM, at);
            at += 2;
        } else {
            item = in.u32(BYTE_ORDER_MM, at);
            at += 4;
        }
        item_place place;
        if (version >= 1) {
            const auto method = in.u16(BYTE_ORDER_MM, at);
            if (!method) {
                return std::nullopt;
            }
            place.method = *method & 15;
            at += 2;
        }
        at += 2; // data reference index
        const auto base = read_sized(in, at, base_size, iloc.end);
        const auto extents = in.u16(BYTE_ORDER_MM, at);
        if (!item || !base || !extents || at + 2 > iloc.end) {
            return std::nullopt;
        }
        at += 2;
        place.extents = *extents;
        for (std::uint32_t e = 0; e < *extents; ++e) {
            if (!read_sized(in, at, index_size, iloc.end)) {
                return std::nullopt;
            }
            const auto offset = read_sized(in, at, offset_size, iloc.end);
            const auto length = read_sized(in, at, length_size, iloc.end);
            if (!offset || !length) {
                return std::nullopt;
            }
            if (e == 0) {
                place.offset = *base + *offset;
                place.length = *length;
                if (place.offset < *base) {
                    return std::nullopt; // wrapped around
                }
            }
        }
        if (*item == id) {
            return place;
        }
    }
    return item_place{};
}

} // namespace

find_result find_heif_exif(const container_input &in) {
    bmff_box meta;
    switch (find_box(in, 0, in.length(), fourcc("meta"), meta)) {
    case box_search::found:
        break;
    case box_search::not_found:
        return status_only(find_status::no_exif);
    case box_search::corrupted:
        return status_only(find_status::corrupted);
    }
    const std::uint64_t children = meta.body + 4; // a full box: version and flags first
    bmff_box iinf;
    bmff_box iloc;
    const box_search has_iinf = find_box(in, children, meta.end, fourcc("iinf"), iinf);
    if (has_iinf == box_search::corrupted) {
        return status_only(find_status::corrupted);
    }
    if (has_iinf == box_search::not_found) {
        return status_only(find_status::no_exif);
    }
    const auto id = exif_item_id(in, iinf);
    if (!id) {
        return status_only(find_status::corrupted);
    }
    if (*id == 0) {
        return status_only(find_status::no_exif);
    }
    if (find_box(in, children, meta.end, fourcc("iloc"), iloc) != box_search::found) {
        return status_only(find_status::corrupted);
    }
    const auto place = locate_item(in, iloc, *id);
    if (!place) {
        return status_only(find_status::corrupted);
    }
    if (place->extents == 0) {
        return status_only(find_status::corrupted); // listed in iinf, nowhere in iloc
    }
    if (place->extents > 1 || place->method > 1) {
        return unsupported(unsupported_form::pieces);
    }
    std::uint64_t start = place->offset;
    std::uint64_t limit = in.length();
    if (place->method == 1) {
        bmff_box idat;
        if (find_box(in, children, meta.end, fourcc("idat"), idat) != box_search::found ||
            start > idat.end - idat.body) {
            return status_only(find_status::corrupted);
        }
        start += idat.body;
        limit = idat.end;
    }
    // Length 0 means "up to the end" (of the file, or of idat).
    const std::uint64_t length = place->length != 0 ? place->length : limit - std::min(start, limit);
    if (start > limit || length > limit - start || length < 4) {
        return status_only(find_status::corrupted);
    }
    const auto skip = in.u32(BYTE_ORDER_MM, start);
    if (!skip || *skip > length - 4) {
        return status_only(find_status::corrupted);
    }
    return found_at(start + 4 + *skip, length - 4 - *skip);
}

} // namespace shotmeta
