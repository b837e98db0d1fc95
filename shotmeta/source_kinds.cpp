// Recognising a source's container and reading its EXIF data in place.
//
// The kind is told by the first bytes alone, never by the name. Once a
// reader has found the TIFF structure, the input slot is narrowed to it
// (set_input_window) and the NEF/TIFF path runs unchanged: its offsets
// count from that structure's header, and nothing outside it is read.
#include "source_kinds.h"

#include "cli.h"
#include "container_readers.h"
#include "exif_extract.h"
#include "fatal.h"
#include "guarded_io.h"
#include "maker_notes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace shotmeta {

namespace {

bool bytes_are(const unsigned char *head, std::size_t n, std::size_t at, const char *text,
               std::size_t length) {
    return n >= at + length && std::memcmp(head + at, text, length) == 0;
}

[[noreturn]] void refuse_corrupted(container_kind kind, const char *source) {
    fatal("%s file '%s' is corrupted", container_name(kind), source);
}

void refuse_unless_found(const find_result &result, container_kind kind, const char *source) {
    switch (result.status) {
    case find_status::found:
    case find_status::brotli:
        return;
    case find_status::no_exif:
        fatal("No EXIF data found in '%s'", source);
    case find_status::corrupted:
        refuse_corrupted(kind, source);
    case find_status::unsupported:
        fatal("The EXIF item of '%s' is stored in pieces, which this program does not read", source);
    }
}

// Narrows the input to the window and reads its TIFF header; byte order
// and the IFD0 offset, or the corrupted message.
struct tiff_header {
    std::uint32_t order;
    std::uint32_t ifd0;
};

tiff_header open_window(const tiff_window &window, container_kind kind, const char *source) {
    if (window.length < 8 || window.offset > static_cast<std::uint64_t>(LONG_MAX)) {
        refuse_corrupted(kind, source);
    }
    set_input_window(static_cast<long>(window.offset), window.length);
    seek_input(0, SEEK_SET);
    const std::uint32_t order = read_u16(BYTE_ORDER_MM);
    if ((order != BYTE_ORDER_MM && order != BYTE_ORDER_II) || read_u16(order) != MAGIC_TIFF) {
        refuse_corrupted(kind, source);
    }
    return {order, read_u32(order)};
}

// The TIFF structure of a container: read as a TIFF source from its header
// on, the input standing just past the header's magic as read_source
// leaves it.
void read_window(const tiff_window &window, container_kind kind, const char *source) {
    const tiff_header header = open_window(window, kind, source);
    byte_order = header.order;
    seek_input(4, SEEK_SET);
    read_tiff_mode(source);
}

// The inflated EXIF data of a compressed box, which the input slot reads
// from memory once the file is closed. Kept until the process ends (the
// fuzz target reuses it), like every block of the program.
std::vector<unsigned char> inflated_exif;

// A Brotli-compressed Exif box: inflated, then read as a TIFF structure
// behind its 32-bit offset, from memory.
void read_compressed(const container_input &in, const tiff_window &packed, container_kind kind,
                     const char *source) {
    auto payload = inflate_brotli(in, packed);
    if (!payload || payload->size() < 4) {
        refuse_corrupted(kind, source);
    }
    const std::uint32_t skip = get_u32(BYTE_ORDER_MM, payload->data());
    if (skip > payload->size() - 4) {
        refuse_corrupted(kind, source);
    }
    inflated_exif = std::move(*payload);
    close_input();
    in_name = source;
    in_file = fmemopen(inflated_exif.data(), inflated_exif.size(), "rb");
    if (in_file == nullptr) {
        fatal_sys("Cannot open file '%s' for reading", source);
    }
    read_window({4 + std::uint64_t{skip}, inflated_exif.size() - 4 - skip}, kind, source);
}

// Panasonic's RW2 keeps its sensor fields in IFD0, with a small EXIF
// directory of a dozen fields and no MakerNote; the camera's complete EXIF
// data, MakerNote included, are those of the JPEG preview of entry 0x002E
// (exiftool's JpgFromRaw), which is therefore read when there is one.
// IFD0's ISO (0x0017) is the one of its own fields with an EXIF meaning
// that the EXIF data may lack; the others with one (Make, Model,
// Orientation, the date) are the standard tags, kept as in every TIFF.
struct rw2_fields {
    std::uint32_t iso = 0;
    std::uint64_t preview_offset = 0;
    std::uint64_t preview_length = 0;
};

rw2_fields scan_rw2_ifd0(const container_input &in) {
    rw2_fields fields;
    const auto ifd0 = in.u32(BYTE_ORDER_II, 4);
    const auto n = ifd0 ? in.u16(BYTE_ORDER_II, *ifd0) : std::nullopt;
    if (!n) {
        return fields; // the TIFF path reports the broken header itself
    }
    for (std::uint32_t i = 0; i < *n; ++i) {
        unsigned char entry[12];
        if (!in.read(*ifd0 + 2 + 12 * std::uint64_t{i}, entry, sizeof entry)) {
            break;
        }
        const std::uint32_t tag = get_u16(BYTE_ORDER_II, entry);
        const std::uint32_t type = get_u16(BYTE_ORDER_II, entry + 2);
        const std::uint32_t count = get_u32(BYTE_ORDER_II, entry + 4);
        if (tag == 0x0017 && type == 3 && count == 1) {
            fields.iso = get_u16(BYTE_ORDER_II, entry + 8);
        } else if (tag == 0x002E && type == 7 && count > 4) {
            fields.preview_offset = get_u32(BYTE_ORDER_II, entry + 8);
            fields.preview_length = count;
        }
    }
    return fields;
}

// One of a CR3's TIFF structures: reads its first directory.
entry_list read_cr3_part(const tiff_window &window, const char *source) {
    const tiff_header header = open_window(window, container_kind::cr3, source);
    if (header.order != byte_order) {
        refuse_corrupted(container_kind::cr3, source); // Canon writes all four alike
    }
    return read_ifd(header.ifd0);
}

void add_pointer_if_missing(std::uint32_t tag, entry_list &list) {
    if (find_entry(tag, 4, list) == nullptr) {
        insert_entry(new_entry(tag, 4, 1), list);
    }
}

// The Canon MakerNote of CMT3 as the MakerNote entry of the EXIF directory:
// the directory and its values, its offsets counting from CMT3's own
// header, 8 bytes in front of them, as a CR2's count from the file's.
void attach_cr3_makernote(const tiff_window &window, const char *source) {
    const tiff_header header = open_window(window, container_kind::cr3, source);
    if (header.order != byte_order || header.ifd0 != 8 || window.length > UINT32_MAX) {
        refuse_corrupted(container_kind::cr3, source);
    }
    const auto count = static_cast<std::uint32_t>(window.length - 8);
    ifd_entry note = new_entry(TAG_MAKERNOTE, 7, count);
    put_u32(byte_order, note.raw + 8, 8);
    if (count > 4) {
        seek_input(8, SEEK_SET);
        read_exact(note.writable_data(), count);
    }
    insert_entry(std::move(note), exif_list);
}

void read_cr3(const container_input &in, const char *source) {
    const cr3_parts parts = find_cr3_exif(in);
    find_result result = status_only(parts.status);
    refuse_unless_found(result, container_kind::cr3, source);
    byte_order = open_window(parts.ifd0, container_kind::cr3, source).order;
    clear_tiff_source();
    ifd0_list = read_cr3_part(parts.ifd0, source);
    exif_list = read_cr3_part(parts.exif, source);
    if (const ifd_entry *interop = find_entry(TAG_INTEROP_IFD, 4, exif_list)) {
        interop_list = read_ifd(get_u32(byte_order, interop->data()));
    }
    if (parts.gps.length != 0) {
        gps_list = read_cr3_part(parts.gps, source);
        add_pointer_if_missing(TAG_GPS_IFD, ifd0_list);
    }
    add_pointer_if_missing(TAG_EXIF_IFD, ifd0_list);
    if (parts.makernote.length > 8 && find_makernote(exif_list) == nullptr) {
        attach_cr3_makernote(parts.makernote, source);
    }
    finish_tiff_mode();
}

} // namespace

container_kind detect_container(const unsigned char *head, std::size_t n) {
    if (bytes_are(head, n, 0, "FUJIFILMCCD-RAW ", 16)) {
        return container_kind::raf;
    }
    if (bytes_are(head, n, 0, "\0MRM", 4)) {
        return container_kind::mrw;
    }
    if (bytes_are(head, n, 0, "\x89PNG\r\n\x1a\n", 8)) {
        return container_kind::png;
    }
    if (bytes_are(head, n, 0, "RIFF", 4) && bytes_are(head, n, 8, "WEBP", 4)) {
        return container_kind::webp;
    }
    if (bytes_are(head, n, 0, "\0\0\0\x0cJXL \r\n\x87\n", 12)) {
        return container_kind::jxl;
    }
    if (bytes_are(head, n, 0, "\xff\x0a", 2)) {
        return container_kind::jxl_codestream;
    }
    if (bytes_are(head, n, 4, "ftyp", 4) && n >= 12) {
        if (bytes_are(head, n, 8, "crx ", 4)) {
            return container_kind::cr3;
        }
        for (const char *brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1",
                                  "msf1", "mif2", "avif", "avis"}) {
            if (bytes_are(head, n, 8, brand, 4)) {
                return container_kind::heif;
            }
        }
    }
    return container_kind::unknown;
}

const char *container_name(container_kind kind) {
    switch (kind) {
    case container_kind::raf:
        return "RAF";
    case container_kind::mrw:
        return "MRW";
    case container_kind::png:
        return "PNG";
    case container_kind::webp:
        return "WebP";
    case container_kind::jxl:
    case container_kind::jxl_codestream:
        return "JPEG XL";
    case container_kind::heif:
        return "HEIF";
    case container_kind::cr3:
        return "CR3";
    case container_kind::unknown:
        break;
    }
    return "TIFF";
}

bool accepted_tiff_magic(std::uint32_t magic) {
    return magic == MAGIC_TIFF || magic == MAGIC_ORF || magic == MAGIC_ORF_S || magic == MAGIC_RW2;
}

void read_any_tiff(const char *source, std::uint32_t magic) {
    if (magic != MAGIC_RW2 || byte_order != BYTE_ORDER_II) {
        read_tiff_mode(source);
        return;
    }
    const container_input in;
    const rw2_fields fields = scan_rw2_ifd0(in);
    raw_ifd0_iso = fields.iso;
    if (fields.preview_length != 0) {
        const find_result result = find_embedded_jpeg_exif(in, fields.preview_offset, fields.preview_length);
        if (result.status == find_status::found) {
            read_window(result.window, container_kind::unknown, source);
            return;
        }
    }
    seek_input(4, SEEK_SET);
    read_tiff_mode(source);
}

// Under "--anymake": a TIFF header with any of the raw formats' magic
// numbers, or a container. A file too short for a TIFF header is a
// container too (and then most likely none).
void read_any_source(const char *source, std::uint32_t start) {
    if (start == BYTE_ORDER_MM || start == BYTE_ORDER_II) {
        const container_input in;
        const auto magic = in.u16(start, 2);
        if (magic && accepted_tiff_magic(*magic)) {
            byte_order = start;
            seek_input(4, SEEK_SET);
            read_any_tiff(source, *magic);
            return;
        }
    }
    read_container_source(source);
}

void read_container_source(const char *source) {
    const container_input in;
    unsigned char head[16] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.length(), sizeof head));
    static_cast<void>(in.read(0, head, n));
    const container_kind kind = detect_container(head, n);
    find_result result;
    switch (kind) {
    case container_kind::unknown:
        fatal("File '%s' is not a NEF, TIFF, or JPEG file", source);
    case container_kind::cr3:
        read_cr3(in, source);
        return;
    case container_kind::jxl_codestream:
        fatal("No EXIF data found in '%s'", source);
    case container_kind::raf:
        result = find_raf_exif(in);
        break;
    case container_kind::mrw:
        result = find_mrw_exif(in);
        break;
    case container_kind::png:
        result = find_png_exif(in);
        break;
    case container_kind::webp:
        result = find_webp_exif(in);
        break;
    case container_kind::jxl:
        result = find_jxl_exif(in);
        break;
    case container_kind::heif:
        result = find_heif_exif(in);
        break;
    }
    refuse_unless_found(result, kind, source);
    if (result.status == find_status::brotli) {
        read_compressed(in, result.window, kind, source);
        return;
    }
    read_window(result.window, kind, source);
}

} // namespace shotmeta
