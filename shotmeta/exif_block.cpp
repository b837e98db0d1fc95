// Writing the EXIF block of the NEF/TIFF mode into the output slot.
//
// Directory entries are written in one pass with the value offsets computed
// ahead; the pointer entries to the next directories are written with their
// old value first and patched once the position of their directory is known.
//
// A MakerNote without its own TIFF header stores offsets that count from the
// source's TIFF header, so it moves by the difference between its new and
// its old offset. Only its first directory is rebased; nested directories
// keep their source offsets.
#include "exif_block.h"

#include "cli.h"
#include "exif_extract.h"
#include "maker_notes.h"
#include "fatal.h"
#include "guarded_io.h"
#include "jpeg_segments.h"
#include "makernote_extent.h"

#include <cassert>
#include <cstdio>

namespace shotmeta {

namespace {

std::uint32_t tiff_offset_here() {
    return static_cast<std::uint32_t>(tell_output() - tiff_base);
}

} // namespace

void write_ifd(entry_list &list) {
    const std::uint32_t n = live_count(list);
    write_u16(byte_order, n);
    std::uint32_t value_offset = tiff_offset_here() + 12 * n + 4;
    for (ifd_entry &entry : list) {
        if (entry.live == 0) {
            continue;
        }
        entry.out_pos = tell_output();
        if (entry.size <= 4) {
            write_exact(entry.raw, 12);
        } else {
            write_exact(entry.raw, 8);
            write_u32(byte_order, value_offset);
            value_offset += entry.size + (entry.size & 1);
        }
    }
    write_u32(byte_order, 0);
    for (ifd_entry &entry : list) {
        if (entry.live == 0 || entry.size <= 4) {
            continue;
        }
        // Only the EXIF directory's MakerNote is moved; tag 0x927C means
        // something else in the other directories.
        if (&entry == makernote_entry && relocate_makernote() == -1) {
            fatal("Unknown format of the 'MakerNote' field.\n"
                  "Consider running SHOTMETA with the --nomakernote option");
        }
        write_exact(entry.data(), entry.size);
        if ((entry.size & 1) != 0) {
            write_u8(0);
        }
    }
}

void patch_ifd_pointer(std::uint32_t tag, entry_list &list) {
    // The LONG entry is the one the reader followed; a same-tag entry of
    // another type in front of it is copied as it was, like any unfollowed
    // pointer, instead of taking the offset the real pointer needs.
    const ifd_entry *pifd = find_entry(tag, 4, list);
    assert(pifd != 0);
    const std::uint32_t offset = tiff_offset_here();
    seek_output(pifd->out_pos + 8, SEEK_SET);
    write_u32(byte_order, offset);
    seek_output(0, SEEK_END);
}

namespace {

// Walks the first directory of the MakerNote as relocate_makernote does,
// moving its out-of-line offsets by delta when apply is set. 0 when the
// MakerNote can be moved (or needs nothing), -1 when it cannot; touches
// nothing beyond the MakerNote's data.
int rebase_makernote(std::uint32_t delta, bool apply) {
    if (carried_note.walked) {
        if (apply && !carried_note.source_offset_fields.empty()) {
            make_value_own(*makernote_entry);
            unsigned char *data = makernote_entry->writable_data();
            for (const std::uint32_t at : carried_note.source_offset_fields) {
                put_u32(carried_note.order, data + at, get_u32(carried_note.order, data + at) + delta);
            }
        }
        return 0;
    }
    const std::uint32_t layout = makernote_layout();
    std::uint32_t start = 0;
    switch (layout) {
    case MAKERNOTE_NONE:
        return -1;
    case MAKERNOTE_BARE_IFD:
        start = 0;
        break;
    case MAKERNOTE_HEADER_IFD:
        start = 8;
        break;
    default:
        // Offsets count from the MakerNote's own header: valid anywhere.
        return 0;
    }
    ifd_entry &note = *makernote_entry;
    const std::uint64_t size = note.size;
    if (start + 2 > size) {
        return -1;
    }
    const std::uint32_t n = get_u16(byte_order, note.data() + start);
    if (n == 0 || start + 2 + 12 * std::uint64_t{n} > size) {
        return -1;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = start + 2 + 12 * std::size_t{i};
        const std::uint32_t type = get_u16(byte_order, note.data() + at + 2);
        if (!valid_type(type)) {
            return -1;
        }
    }
    if (!apply) {
        return 0;
    }
    // Changed in place: a value shared with other entries gets its own copy.
    make_value_own(note);
    unsigned char *data = note.writable_data();
    for (std::uint32_t i = 0; i < n; ++i) {
        unsigned char *entry = data + start + 2 + 12 * std::size_t{i};
        const std::uint32_t type = get_u16(byte_order, entry + 2);
        // In 64 bits: a count whose product wraps around is still out of line.
        const std::uint64_t bytes = std::uint64_t{get_u32(byte_order, entry + 4)} * type_size[type];
        if (bytes > 4) {
            put_u32(byte_order, entry + 8, get_u32(byte_order, entry + 8) + delta);
        }
    }
    return 0;
}

// The bytes write_ifd will write for the list: count, entries, next
// offset, and the values with their fill bytes.
std::uint64_t directory_bytes(const entry_list &list) {
    std::uint64_t bytes = 2 + 12 * std::uint64_t{live_count(list)} + 4;
    for (const ifd_entry &entry : list) {
        if (entry.live != 0 && entry.size > 4) {
            bytes += entry.size + (entry.size & 1);
        }
    }
    return bytes;
}

[[noreturn]] void refuse_too_large() {
    fatal("The EXIF data block is too large, cannot copy it to a JPEG file.\n"
          "Consider running SHOTMETA with the --nomakernote option\n"
          "in order to reduce the size of the EXIF data block");
}

// A block that cannot fit is refused before it is written: its values may
// add up to far more than the source (many entries can name one large
// value), and writing them all only to throw them away would fill the
// disk. The outcome is the one writing would have had: a MakerNote that
// cannot be moved is reported first, as it would be while the block is
// written, and otherwise the block is too large.
void refuse_what_cannot_fit() {
    if (exif_segment_length() <= static_cast<std::uint64_t>(MAX_EXIF_SEGMENT_LENGTH)) {
        return;
    }
    if (makernote_entry != nullptr && makernote_entry->live != 0 && makernote_entry->size > 4 &&
        (opt_any_make != 0 && !nikon_makernote() && !carried_note.walked ? rebase_any_makernote(0, false)
                                                 : rebase_makernote(0, false)) == -1) {
        fatal("Unknown format of the 'MakerNote' field.\n"
              "Consider running SHOTMETA with the --nomakernote option");
    }
    refuse_too_large();
}

} // namespace

std::uint64_t exif_segment_length() {
    // From the length field (file offset 4) over the rest of the segment
    // header and the IFD0 offset to the end of the last directory.
    std::uint64_t length = 12 + 4 + directory_bytes(ifd0_list) + directory_bytes(exif_list);
    length += interop_list ? directory_bytes(*interop_list) : 0;
    length += gps_list ? directory_bytes(*gps_list) : 0;
    return length;
}

int relocate_makernote() {
    const std::uint32_t delta = tiff_offset_here() - get_u32(byte_order, makernote_entry->raw + 8);
    if (opt_any_make != 0 && !nikon_makernote()) {
        if (!carried_note.walked) {
            return rebase_any_makernote(delta, true);
        }
        move_canon_footer(delta);
    }
    return rebase_makernote(delta, true);
}

void write_exif_block() {
    refuse_what_cannot_fit();
    write_u32(byte_order, 8);
    write_ifd(ifd0_list);
    patch_ifd_pointer(TAG_EXIF_IFD, ifd0_list);
    write_ifd(exif_list);
    if (interop_list) {
        patch_ifd_pointer(TAG_INTEROP_IFD, exif_list);
        write_ifd(*interop_list);
    }
    if (gps_list) {
        patch_ifd_pointer(TAG_GPS_IFD, ifd0_list);
        write_ifd(*gps_list);
    }
    const long end = tell_output();
    if (end - 4 > MAX_EXIF_SEGMENT_LENGTH) {
        refuse_too_large();
    }
    seek_output(4, SEEK_SET);
    write_u16(BYTE_ORDER_MM, static_cast<std::uint32_t>(end - 4));
    seek_output(0, SEEK_END);
}

} // namespace shotmeta
