// The table of MakerNote forms and what "--anymake" does with each.
//
// Every walk here reads the MakerNote's bytes only: each directory is
// checked to fit inside them before an entry is read, nested directories
// are followed to a fixed depth, and a value that would lie outside is
// reported, never read.
#include "maker_notes.h"

#include "exif_extract.h"
#include "guarded_io.h"
#include "makernote_extent.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace shotmeta {

std::uint32_t raw_ifd0_iso = 0;
std::uint32_t dng_makernote_order = 0;

std::uint32_t note_outer_order() {
    return dng_makernote_order != 0 ? dng_makernote_order : byte_order;
}

namespace {

// Olympus's first MakerNote form keeps its camera settings in directories
// nested in the MakerNote, with offsets from the source's TIFF header.
constexpr std::uint16_t olympus_nested[] = {0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050, 0x3000, 0};
constexpr std::uint16_t ricoh_nested[] = {0x2001, 0};
constexpr std::uint16_t no_nested[] = {0};

// A directory nested deeper than this is not followed (real MakerNotes nest
// one level).
constexpr int MAX_DEPTH = 3;

// Type 13 (a directory offset, from later TIFF extensions) takes 4 bytes and
// always points out of line; Olympus's later form uses it.
constexpr std::uint32_t TYPE_IFD = 13;

std::uint64_t value_bytes(std::uint32_t type, std::uint32_t count) {
    if (type == TYPE_IFD) {
        return 4;
    }
    return std::uint64_t{count} * type_size[type];
}

bool out_of_line(std::uint32_t type, std::uint32_t count) {
    return type == TYPE_IFD || value_bytes(type, count) > 4;
}

bool has_prefix(const ifd_entry &note, const char *prefix, std::size_t n) {
    return note.size >= n && std::memcmp(note.data(), prefix, n) == 0;
}

bool make_starts(const std::string &make, const char *prefix) {
    return make.rfind(prefix, 0) == 0;
}

std::optional<std::uint32_t> order_at(const ifd_entry &note, std::uint64_t at) {
    if (note.size < at + 2) {
        return std::nullopt;
    }
    const std::uint32_t code = get_u16(BYTE_ORDER_MM, note.data() + at);
    if (code == BYTE_ORDER_MM || code == BYTE_ORDER_II) {
        return code;
    }
    return std::nullopt;
}

bool is_tiff_header(const ifd_entry &note, std::uint64_t at) {
    const auto order = order_at(note, at);
    return order && note.size >= at + 8 && get_u16(*order, note.data() + at + 2) == 42;
}

// A directory of a sane size whose first entry has a valid type.
bool plausible_directory(const ifd_entry &note, std::uint64_t at, std::uint32_t order) {
    if (note.size < at + 2 + 12) {
        return false;
    }
    const std::uint32_t n = get_u16(order, note.data() + at);
    const std::uint32_t type = get_u16(order, note.data() + at + 4);
    return n != 0 && at + 2 + 12 * std::uint64_t{n} <= note.size && (valid_type(type) || type == TYPE_IFD);
}

// Makers whose MakerNote gives no byte order: the one in which the
// directory makes sense, the source's when both do.
std::uint32_t guess_order(const ifd_entry &note, std::uint64_t at, std::uint32_t outer) {
    const std::uint32_t other = outer == BYTE_ORDER_II ? BYTE_ORDER_MM : BYTE_ORDER_II;
    return plausible_directory(note, at, outer) || !plausible_directory(note, at, other) ? outer : other;
}

makernote_form tiff_relative(const char *name, std::uint64_t directory, std::uint32_t order,
                             const std::uint16_t *nested = no_nested, std::uint16_t preview_start = 0,
                             std::uint16_t preview_length = 0) {
    return {name, directory, order, note_base::tiff_header, 0, nested, preview_start, preview_length, 0};
}

makernote_form self_relative(const char *name, std::uint64_t directory, std::uint32_t order) {
    return {name, directory, order, note_base::makernote_start, 0, no_nested, 0, 0, 0};
}

makernote_form embedded(const char *name, const ifd_entry &note, std::uint64_t header) {
    const std::uint32_t inner = get_u16(BYTE_ORDER_MM, note.data() + header);
    return {name,   header + std::uint64_t{get_u32(inner, note.data() + header + 4)},
            inner,  note_base::embedded_header,
            header, no_nested,
            0,      0,
            0};
}

makernote_form binary(const char *name, std::uint32_t order) {
    return {name, 0, order, note_base::no_offsets, 0, no_nested, 0, 0, 0};
}

// Where the MakerNote stood in the source, counted from the TIFF header it
// was read with: the base its offsets assume.
std::uint32_t source_offset(const ifd_entry &note) {
    return get_u32(byte_order, note.raw + 8);
}

// The place inside the MakerNote's bytes that an offset of its directory
// names, or nullopt when it lies before them.
std::optional<std::uint64_t> local_offset(const makernote_form &form, const ifd_entry &note,
                                          std::uint32_t offset) {
    switch (form.base) {
    case note_base::tiff_header: {
        const std::uint32_t start = source_offset(note);
        if (offset < start) {
            return std::nullopt;
        }
        return std::uint64_t{offset} - start;
    }
    case note_base::makernote_start:
        return offset;
    case note_base::embedded_header:
        return form.base_at + offset;
    case note_base::no_offsets:
        break;
    }
    return std::nullopt;
}

bool is_nested(const makernote_form &form, std::uint32_t tag) {
    for (const std::uint16_t *t = form.nested; *t != 0; ++t) {
        if (*t == tag) {
            return true;
        }
    }
    return false;
}

// What a walk found that cannot come along: entries whose values lie
// outside the MakerNote (by their place in its bytes, and tag), and the
// preview pairs whose image does.
struct outside_parts {
    std::vector<std::uint64_t> entries;
    std::vector<std::uint32_t> tags;
    std::vector<std::uint64_t>
        previews; // place of the start entry; its length entry follows in `preview_lengths`
    std::vector<std::uint64_t> preview_lengths;
    std::vector<std::uint64_t> empty_previews;
};

// The LONG value of entry `tag` of the directory at `at`, and the entry's
// place, if the directory has one.
std::optional<std::uint64_t> find_long(const makernote_form &form, const ifd_entry &note, std::uint64_t at,
                                       std::uint32_t n, std::uint32_t tag) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t entry = at + 2 + 12 * std::uint64_t{i};
        const unsigned char *e = note.data() + entry;
        if (get_u16(form.order, e) == tag && get_u16(form.order, e + 2) == 4 &&
            get_u32(form.order, e + 4) == 1) {
            return entry;
        }
    }
    return std::nullopt;
}

// Checks the directory at `at` and its nested directories against the
// MakerNote's bytes, noting in `outside` what they point to beyond them;
// with apply, moves their offsets by delta instead (nested directories
// first, while their offsets still name them). False when a directory
// does not fit or has an entry of no TIFF type: then the MakerNote is not
// of the form at all.
bool walk_directory(const makernote_form &form, ifd_entry &note, std::uint64_t at, std::uint32_t delta,
                    bool apply, int depth, outside_parts &outside) {
    if (depth > MAX_DEPTH || note.size < at + 2) {
        return false;
    }
    const std::uint32_t order = form.order;
    const std::uint32_t n = get_u16(order, note.data() + at);
    if (n == 0 || at + 2 + 12 * std::uint64_t{n} > note.size) {
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t entry = at + 2 + 12 * std::uint64_t{i};
        const std::uint32_t tag = get_u16(order, note.data() + entry);
        const std::uint32_t type = get_u16(order, note.data() + entry + 2);
        const std::uint32_t count = get_u32(order, note.data() + entry + 4);
        if (!valid_type(type) && type != TYPE_IFD) {
            return false;
        }
        if (!out_of_line(type, count)) {
            if (is_nested(form, tag) && type == 4 && count == 1) {
                // A LONG holding the offset of a nested directory.
                const auto place = local_offset(form, note, get_u32(order, note.data() + entry + 8));
                if (!place || !walk_directory(form, note, *place, delta, apply, depth + 1, outside)) {
                    return false;
                }
                if (apply) {
                    unsigned char *p = note.writable_data() + entry + 8;
                    put_u32(order, p, get_u32(order, p) + delta);
                }
            }
            continue;
        }
        const std::uint32_t offset = get_u32(order, note.data() + entry + 8);
        const auto place = local_offset(form, note, offset);
        const std::uint64_t length = type == TYPE_IFD ? 2 : value_bytes(type, count);
        if (!place || *place > note.size || length > note.size - *place) {
            outside.entries.push_back(entry);
            outside.tags.push_back(tag);
            continue;
        }
        if ((type == TYPE_IFD || is_nested(form, tag)) &&
            !walk_directory(form, note, *place + (type == TYPE_IFD ? 0 : form.nested_header), delta, apply,
                            depth + 1, outside)) {
            return false;
        }
        if (apply) {
            unsigned char *p = note.writable_data() + entry + 8;
            put_u32(order, p, offset + delta);
        }
    }
    if (form.preview_start != 0) {
        const auto start = find_long(form, note, at, n, form.preview_start);
        const auto length = find_long(form, note, at, n, form.preview_length);
        if (start && length) {
            const std::uint32_t image = get_u32(order, note.data() + *start + 8);
            const std::uint32_t bytes = get_u32(order, note.data() + *length + 8);
            const auto place = local_offset(form, note, image);
            const bool inside = place && *place <= note.size && bytes <= note.size - *place;
            if (bytes != 0 && !inside) {
                outside.previews.push_back(*start);
                outside.preview_lengths.push_back(*length);
            } else if (bytes == 0 && image != 0) {
                // No preview, but a start that names bytes all the same
                // (exiftool writes such pairs, pointing behind the EXIF
                // data): cleared silently.
                outside.empty_previews.push_back(*start);
            } else if (apply && bytes != 0) {
                unsigned char *p = note.writable_data() + *start + 8;
                put_u32(order, p, image + delta);
            }
        }
    }
    return true;
}

void warn_line(const std::string &line) {
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
}

// A MakerNote of unknown form without a single offset: a directory at its
// first byte whose values all stand inline.
bool self_contained(const ifd_entry &note) {
    if (note.size <= 4) {
        return true;
    }
    if (!plausible_directory(note, 0, byte_order)) {
        return false;
    }
    const std::uint32_t n = get_u16(byte_order, note.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char *entry = note.data() + 2 + 12 * std::size_t{i};
        const std::uint32_t type = get_u16(byte_order, entry + 2);
        if (!valid_type(type) || out_of_line(type, get_u32(byte_order, entry + 4))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<makernote_form> identify_makernote(const ifd_entry &note, const std::string &make,
                                                 std::uint32_t outer) {
    if (note.size <= 4) {
        return binary("inline", outer);
    }
    if (has_prefix(note, "Nikon\0", 6)) {
        if (is_tiff_header(note, 10)) {
            return embedded("Nikon, embedded TIFF header", note, 10);
        }
        return tiff_relative("Nikon, header", 8, outer);
    }
    if (has_prefix(note, "Apple iOS\0", 10) && order_at(note, 12)) {
        return self_relative("Apple", 14, *order_at(note, 12));
    }
    if (has_prefix(note, "FUJIFILM", 8) && note.size >= 12) {
        return self_relative("Fujifilm", get_u32(BYTE_ORDER_II, note.data() + 8), BYTE_ORDER_II);
    }
    if (has_prefix(note, "OLYMPUS\0", 8) && order_at(note, 8)) {
        return self_relative("Olympus, second form", 12, *order_at(note, 8));
    }
    if (has_prefix(note, "OM SYSTEM\0\0\0", 12) && order_at(note, 12)) {
        return self_relative("OM System", 16, *order_at(note, 12));
    }
    if (has_prefix(note, "OLYMP\0", 6)) {
        // PreviewImageStart and PreviewImageLength of its camera settings.
        return tiff_relative("Olympus, first form", 8, outer, olympus_nested, 0x0101, 0x0102);
    }
    if (has_prefix(note, "Panasonic\0\0\0", 12)) {
        return tiff_relative("Panasonic", 12, outer);
    }
    if (has_prefix(note, "AOC\0", 4)) {
        return tiff_relative("Pentax", 6, order_at(note, 4).value_or(outer), no_nested, 0x0004, 0x0003);
    }
    if (has_prefix(note, "QVC\0\0\0", 6)) {
        return tiff_relative("Casio, second form", 6, outer, no_nested, 0x0004, 0x0003);
    }
    if (has_prefix(note, "SONY DSC \0\0\0", 12) || has_prefix(note, "SONY CAM \0\0\0", 12)) {
        return tiff_relative("Sony", 12, outer);
    }
    if (has_prefix(note, "SANYO\0", 6)) {
        return tiff_relative("Sanyo", 8, outer);
    }
    if (has_prefix(note, "SIGMA\0\0\0", 8) || has_prefix(note, "FOVEON\0\0", 8)) {
        return tiff_relative("Sigma", 10, outer);
    }
    if (has_prefix(note, "RICOH\0", 6)) {
        return tiff_relative("Ricoh", 8, guess_order(note, 8, outer));
    }
    if (has_prefix(note, "Ricoh", 5)) {
        // Its camera information (0x2001) is a directory behind the 20
        // bytes "[Ricoh Camera Info]" and a fill byte.
        makernote_form form = tiff_relative("Ricoh", 8, guess_order(note, 8, outer), ricoh_nested);
        form.nested_header = 20;
        return form;
    }
    if (has_prefix(note, "JVC ", 4)) {
        return tiff_relative("JVC", 4, outer);
    }
    if (has_prefix(note, "GE\0\0", 4) && is_tiff_header(note, 10)) {
        return embedded("GE", note, 10);
    }
    if (has_prefix(note, "MOT\0", 4)) {
        return self_relative("Motorola", 8, guess_order(note, 8, outer));
    }
    if (has_prefix(note, "KDK", 3)) {
        return binary("Kodak", outer);
    }
    if (has_prefix(note, "IIII", 4) || has_prefix(note, "MMMM", 4)) {
        // Phase One's own format: its offsets count from its first byte.
        return binary("Phase One", outer);
    }
    for (const char *minolta : {"Minolta", "MINOLTA", "KONICA MINOLTA", "Konica Minolta"}) {
        if (make_starts(make, minolta)) {
            return tiff_relative("Minolta", 0, outer, no_nested, 0x0088, 0x0089);
        }
    }
    for (const char *bare : {"Canon", "CASIO", "SONY", "SAMSUNG", "NIKON", "Nikon"}) {
        if (make_starts(make, bare)) {
            return tiff_relative(bare, 0, outer);
        }
    }
    return std::nullopt;
}

std::string maker_name() {
    const ifd_entry *make = find_entry(TAG_MAKE, 2, ifd0_list);
    if (make == nullptr) {
        return "<unknown>";
    }
    const auto *chars = reinterpret_cast<const char *>(make->data());
    return std::string(chars, strnlen(chars, make->size));
}

void adopt_dng_makernote() {
    dng_makernote_order = 0;
    if (find_makernote(exif_list) != nullptr) {
        return;
    }
    const ifd_entry *private_data = find_entry(0xC634, 0, ifd0_list);
    // "Adobe\0", "MakN", a 32-bit big-endian count, then the MakerNote's
    // byte order, its 32-bit big-endian offset in the original file, and
    // its bytes.
    if (private_data == nullptr || private_data->size < 20 ||
        std::memcmp(private_data->data(), "Adobe\0MakN", 10) != 0) {
        return;
    }
    const unsigned char *p = private_data->data();
    const std::uint64_t count = get_u32(BYTE_ORDER_MM, p + 10);
    const std::uint32_t order = get_u16(BYTE_ORDER_MM, p + 14);
    if (count < 6 || count > private_data->size - 14 || (order != BYTE_ORDER_MM && order != BYTE_ORDER_II)) {
        return;
    }
    const auto length = static_cast<std::uint32_t>(count - 6);
    ifd_entry note = new_entry(TAG_MAKERNOTE, 7, length);
    put_u32(byte_order, note.raw + 8, get_u32(BYTE_ORDER_MM, p + 16));
    std::memcpy(note.writable_data(), p + 20, length);
    // Only forms that can be checked and moved without the original file:
    // not Nikon's two that count from the source's TIFF header, whose walk
    // reads the source (here, a file the offsets do not belong to).
    const auto form = identify_makernote(note, maker_name(), order);
    if (!form || (form->base == note_base::tiff_header && std::strncmp(form->name, "Nikon", 5) == 0) ||
        (form->base == note_base::tiff_header && std::strcmp(form->name, "NIKON") == 0)) {
        return;
    }
    dng_makernote_order = order;
    insert_entry(std::move(note), exif_list);
}

bool dng_makernote() {
    return dng_makernote_order != 0;
}

bool nikon_makernote() {
    if (makernote_entry == nullptr) {
        return false;
    }
    const auto form = identify_makernote(*makernote_entry, maker_name(), note_outer_order());
    return form && (std::strncmp(form->name, "Nikon", 5) == 0 || std::strncmp(form->name, "NIKON", 5) == 0);
}

namespace {

// The entries that point beyond the MakerNote keep their tag and type but
// get the count 0, so that no offset names foreign bytes; a preview pair
// gets the start and length 0. One warning line says which tags.
void cut_outside_parts(const makernote_form &form, ifd_entry &note, const outside_parts &outside,
                       const std::string &make) {
    if (outside.entries.empty() && outside.previews.empty() && outside.empty_previews.empty()) {
        return;
    }
    make_value_own(note);
    unsigned char *data = note.writable_data();
    std::string tags;
    for (std::size_t i = 0; i < outside.entries.size(); ++i) {
        put_u32(form.order, data + outside.entries[i] + 4, 0);
        put_u32(form.order, data + outside.entries[i] + 8, 0);
        char tag[16];
        std::snprintf(tag, sizeof tag, "%s0x%04X", tags.empty() ? "" : ", ", outside.tags[i]);
        tags += tag;
    }
    for (const std::uint64_t start : outside.empty_previews) {
        put_u32(form.order, data + start + 8, 0);
    }
    for (std::size_t i = 0; i < outside.previews.size(); ++i) {
        put_u32(form.order, data + outside.previews[i] + 8, 0);
        put_u32(form.order, data + outside.preview_lengths[i] + 8, 0);
    }
    if (!outside.entries.empty()) {
        warn_line("WARNING: The MakerNote of '" + make + "' points to data outside itself (tags " + tags +
                  "); they are not copied.\n");
    }
    if (!outside.previews.empty()) {
        warn_line("WARNING: The MakerNote of '" + make +
                  "' points to a preview image outside itself; the preview is not copied.\n");
    }
}

// Canon MakerNotes end their counted bytes with a TIFF header whose
// offset field repeats where the MakerNote stood; readers check it, so it
// moves along. Its place, found before anything is carried behind it.
std::optional<std::uint64_t> canon_footer_at;

void find_canon_footer(const makernote_form &form, const ifd_entry &note) {
    canon_footer_at.reset();
    if (std::strcmp(form.name, "Canon") != 0 || note.size < 8) {
        return;
    }
    const unsigned char *footer = note.data() + note.size - 8;
    const std::uint32_t order = get_u16(BYTE_ORDER_MM, footer);
    if (order == form.order && get_u16(order, footer + 2) == 42 &&
        get_u32(order, footer + 4) == source_offset(note)) {
        canon_footer_at = note.size - 8;
    }
}

} // namespace

void settle_makernote() {
    canon_footer_at.reset();
    if (makernote_entry == nullptr || makernote_entry->live == 0) {
        return;
    }
    if (nikon_makernote()) {
        return; // the NEF/TIFF path's own three forms
    }
    ifd_entry &note = *makernote_entry;
    const std::string make = maker_name();
    const auto form = identify_makernote(note, make, note_outer_order());
    if (!form) {
        if (!self_contained(note)) {
            note.live = 0;
            warn_line("WARNING: The MakerNote of '" + make +
                      "' has a layout this program does not know; it is not copied.\n");
        }
        return;
    }
    if (form->base == note_base::no_offsets) {
        return;
    }
    outside_parts outside;
    if (!walk_directory(*form, note, form->directory, 0, false, 0, outside)) {
        note.live = 0;
        warn_line("WARNING: The MakerNote of '" + make +
                  "' is not a directory of the form its maker uses; it is not copied.\n");
        return;
    }
    find_canon_footer(*form, note);
    if (anymake_layout_row() != nullptr) {
        // What lies outside is carried by carry_makernote; a preview start
        // without a preview is no reference to carry.
        outside_parts empty_only;
        empty_only.empty_previews = outside.empty_previews;
        cut_outside_parts(*form, note, empty_only, make);
        return;
    }
    cut_outside_parts(*form, note, outside, make);
}

void move_canon_footer(std::uint32_t delta) {
    if (!canon_footer_at || makernote_entry == nullptr || makernote_entry->size < *canon_footer_at + 8) {
        return;
    }
    make_value_own(*makernote_entry);
    unsigned char *footer = makernote_entry->writable_data() + *canon_footer_at;
    const std::uint32_t order = get_u16(BYTE_ORDER_MM, footer);
    put_u32(order, footer + 4, get_u32(order, footer + 4) + delta);
}

const makernote_layout_row *anymake_layout_row() {
    static makernote_layout_row row;
    // A DNG's MakerNote names places in a file that is not there.
    if (makernote_entry == nullptr || dng_makernote()) {
        return nullptr;
    }
    const auto form = identify_makernote(*makernote_entry, maker_name(), note_outer_order());
    if (!form || form->base == note_base::no_offsets || form->nested != no_nested ||
        form->nested_header != 0) {
        return nullptr;
    }
    static std::vector<data_block_tags> blocks;
    blocks.clear();
    if (form->preview_start != 0) {
        blocks.push_back({form->preview_start, form->preview_length, "PreviewImage"});
    }
    row.name = form->name;
    row.base_at = static_cast<std::uint32_t>(form->base_at);
    row.directory_at = static_cast<std::uint32_t>(form->directory);
    row.byte_order = form->order;
    row.nested = {};
    row.blocks = blocks;
    switch (form->base) {
    case note_base::tiff_header:
        row.base = offsets_from::source_tiff_header;
        break;
    case note_base::makernote_start:
        row.base = offsets_from::makernote_start;
        break;
    default:
        row.base = offsets_from::embedded_tiff_header;
        break;
    }
    return &row;
}

int rebase_any_makernote(std::uint32_t delta, bool apply) {
    ifd_entry &note = *makernote_entry;
    const auto form = identify_makernote(note, maker_name(), note_outer_order());
    if (!form || form->base != note_base::tiff_header) {
        return form || self_contained(note) ? 0 : -1;
    }
    outside_parts outside;
    if (!walk_directory(*form, note, form->directory, delta, false, 0, outside)) {
        return -1;
    }
    if (apply) {
        // Changed in place: a value shared with other entries gets its own copy.
        make_value_own(note);
        static_cast<void>(walk_directory(*form, note, form->directory, delta, true, 0, outside));
        move_canon_footer(delta);
    }
    return 0;
}

namespace {

// The bytes of entry `tag` of type SHORT in the MakerNote's first
// directory, and their number of values; nullptr when absent.
const unsigned char *short_values(const makernote_form &form, const ifd_entry &note, std::uint32_t tag,
                                  std::uint32_t &count) {
    const std::uint64_t at = form.directory;
    if (note.size < at + 2) {
        return nullptr;
    }
    const std::uint32_t n = get_u16(form.order, note.data() + at);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t entry = at + 2 + 12 * std::uint64_t{i};
        if (entry + 12 > note.size) {
            return nullptr;
        }
        const unsigned char *e = note.data() + entry;
        if (get_u16(form.order, e) != tag || get_u16(form.order, e + 2) != 3) {
            continue;
        }
        count = get_u32(form.order, e + 4);
        if (count <= 2) {
            return e + 8;
        }
        const auto place = local_offset(form, note, get_u32(form.order, e + 8));
        if (!place || *place > note.size || 2 * std::uint64_t{count} > note.size - *place) {
            return nullptr;
        }
        return note.data() + *place;
    }
    return nullptr;
}

// Pentax's ISO index: 3 is ISO 50, then thirds of a stop up to 27 (12800).
constexpr std::uint32_t pentax_iso_by_index[] = {50,   64,   80,   100,  125,  160,   200,  250,  320,
                                                 400,  500,  640,  800,  1000, 1250,  1600, 2000, 2500,
                                                 3200, 4000, 5000, 6400, 8000, 10000, 12800};

std::uint32_t canon_camera_iso(std::uint32_t value) {
    if (value == 0x7FFF || value == 0xFFFF) {
        return 0; // "n/a"
    }
    if ((value & 0x4000) != 0) {
        return value & 0x3FFF; // the speed itself
    }
    switch (value) {
    case 16:
        return 50;
    case 17:
        return 100;
    case 18:
        return 200;
    case 19:
        return 400;
    default:
        return 0; // automatic, or not set
    }
}

} // namespace

std::uint32_t makernote_iso_any() {
    if (makernote_entry == nullptr) {
        return 0;
    }
    const ifd_entry &note = *makernote_entry;
    const auto form = identify_makernote(note, maker_name(), note_outer_order());
    if (!form || form->base == note_base::no_offsets) {
        return 0;
    }
    const std::string name = form->name;
    std::uint32_t count = 0;
    if (name == "Canon") {
        // CameraSettings, value 16: CameraISO.
        const unsigned char *v = short_values(*form, note, 0x0001, count);
        return v != nullptr && count > 16 ? canon_camera_iso(get_u16(form->order, v + 2 * 16)) : 0;
    }
    if (name == "Panasonic") {
        // ProgramISO; 65534 and 65535 stand for "intelligent ISO" and "n/a".
        const unsigned char *v = short_values(*form, note, 0x003C, count);
        const std::uint32_t iso = v != nullptr && count == 1 ? get_u16(form->order, v) : 0;
        return iso < 65534 ? iso : 0;
    }
    if (name == "Pentax") {
        const unsigned char *v = short_values(*form, note, 0x0014, count);
        if (v == nullptr || count != 1) {
            return 0;
        }
        const std::uint32_t index = get_u16(form->order, v);
        if (index >= 3 && index < 3 + std::size(pentax_iso_by_index)) {
            return pentax_iso_by_index[index - 3];
        }
        return 0;
    }
    if (name == "Casio, second form") {
        // 0x3014 holds the speed itself (0x0014 an index of a few values).
        const unsigned char *v = short_values(*form, note, 0x3014, count);
        return v != nullptr && count == 1 ? get_u16(form->order, v) : 0;
    }
    return 0;
}

} // namespace shotmeta
