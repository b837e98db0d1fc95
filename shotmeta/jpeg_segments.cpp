// The two walks over JPEG marker segments.
//
// A marker is 0xFF plus a code; TEM (0x01), RST0-7 (0xD0-0xD7) and EOI (0xD9)
// have no length field, every other code is followed by a big-endian length L
// that counts itself. find_source_exif stops at the first EXIF APP1 segment
// and keeps its payload for a byte-for-byte copy (thumbnail included).
// write_destination drops every APP0 and APP1 segment of the destination
// (JFIF, EXIF, XMP alike: the new EXIF segment replaces them), keeps the
// others in order with exactly one 0xFF before each marker, and copies
// everything from the first start of scan on unchanged, which covers
// progressive files and any trailing bytes.
#include "jpeg_segments.h"

#include "exif_block.h"
#include "fatal.h"
#include "guarded_io.h"

namespace shotmeta {

std::uint32_t app1_length = 0;
unsigned char *app1_data = nullptr;
long tiff_base = 0;

namespace {

constexpr std::uint32_t MARKER_TEM = 0x01;
constexpr std::uint32_t MARKER_RST0 = 0xD0;
constexpr std::uint32_t MARKER_RST7 = 0xD7;
constexpr std::uint32_t MARKER_SOI = 0xD8;
constexpr std::uint32_t MARKER_EOI = 0xD9;
constexpr std::uint32_t MARKER_SOS = 0xDA;
constexpr std::uint32_t MARKER_APP0 = 0xE0;
constexpr std::uint32_t MARKER_APP1 = 0xE1;

constexpr std::uint32_t EXIF_SIGNATURE = 0x45786966; // "Exif", read big-endian

// The part of the EXIF APP1 payload that comes before app1_data: "Exif", two
// zero bytes, and the byte-order code and 42 of the TIFF header.
constexpr std::uint32_t EXIF_HEADER_BYTES = 10;
// Marker length field (2) plus the header above: app1_data holds L - 12 bytes.
constexpr std::uint32_t APP1_PREFIX = 2 + EXIF_HEADER_BYTES;

bool has_no_length(std::uint32_t marker) {
    return marker == MARKER_TEM || (marker >= MARKER_RST0 && marker <= MARKER_RST7);
}

// Reads the EXIF header fields of an APP1 payload in turn, stopping at the
// first that does not match. Returns the number of payload bytes consumed and
// sets *order when all matched (0 otherwise).
std::uint32_t match_exif_header(std::uint32_t *order) {
    *order = 0;
    if (read_u32(BYTE_ORDER_MM) != EXIF_SIGNATURE) {
        return 4;
    }
    if (read_u16(BYTE_ORDER_MM) != 0) {
        return 6;
    }
    const std::uint32_t code = read_u16(BYTE_ORDER_MM);
    if (code != BYTE_ORDER_MM && code != BYTE_ORDER_II) {
        return 8;
    }
    if (read_u16(code) != 42) {
        return 10;
    }
    *order = code;
    return EXIF_HEADER_BYTES;
}

// SOI, the APP1 marker and length, "Exif\0\0" and the first four bytes of the
// TIFF header; tiff_base is where that header starts.
void write_exif_segment_header() {
    static const unsigned char exif_id[6] = {'E', 'x', 'i', 'f', 0, 0};
    write_u16(BYTE_ORDER_MM, 0xFF00 | MARKER_SOI);
    write_u16(BYTE_ORDER_MM, 0xFF00 | MARKER_APP1);
    write_u16(BYTE_ORDER_MM, app1_length);
    write_exact(exif_id, sizeof exif_id);
    tiff_base = tell_output();
    write_u16(BYTE_ORDER_MM, byte_order);
    write_u16(byte_order, 42);
}

// Copies the destination's segments up to and including the start-of-scan
// marker and length; the rest is copied by the caller.
void copy_destination_segments(const char *destination) {
    for (;;) {
        std::uint32_t marker = read_u8();
        while (marker == 0xFF) {
            marker = read_u8();
        }
        if (has_no_length(marker)) {
            write_u8(0xFF);
            write_u8(marker);
            continue;
        }
        if (marker == MARKER_EOI) {
            fatal("There is no image data in '%s'", destination);
        }
        const std::uint32_t length = read_u16(BYTE_ORDER_MM);
        if (length < 2) {
            fatal("JPEG File '%s' is corrupted", destination);
        }
        if (marker == MARKER_APP0 || marker == MARKER_APP1) {
            seek_input(static_cast<long>(length - 2), SEEK_CUR);
            continue;
        }
        write_u8(0xFF);
        write_u8(marker);
        write_u16(BYTE_ORDER_MM, length);
        if (marker == MARKER_SOS) {
            return;
        }
        copy_bytes(length - 2);
    }
}

} // namespace

void find_source_exif(const char *source) {
    for (;;) {
        if (read_u8() != 0xFF) {
            fatal("JPEG file '%s' is corrupted", source);
        }
        const std::uint32_t marker = read_u8();
        if (has_no_length(marker)) {
            continue;
        }
        if (marker == MARKER_EOI || marker == MARKER_SOS) {
            fatal("No EXIF data found in '%s'", source);
        }
        const std::uint32_t length = read_u16(BYTE_ORDER_MM);
        if (length < 2) {
            fatal("JPEG File '%s' is corrupted", source);
        }
        std::uint32_t consumed = 0;
        if (marker == MARKER_APP1 && length >= 16) {
            std::uint32_t order = 0;
            consumed = match_exif_header(&order);
            if (order != 0) {
                byte_order = order;
                app1_length = length;
                app1_data = static_cast<unsigned char *>(malloc_or_exit(length - APP1_PREFIX));
                read_exact(app1_data, length - APP1_PREFIX);
                return;
            }
        }
        seek_input(static_cast<long>(length - 2 - consumed), SEEK_CUR);
    }
}

void write_destination(const char *destination) {
    char *name_template = start_temp_output(destination);
    write_exif_segment_header();
    if (app1_data != nullptr) {
        // JPEG to JPEG mode: the rest of the source's EXIF segment as it was.
        write_exact(app1_data, app1_length - APP1_PREFIX);
    } else {
        // NEF/TIFF mode: the EXIF block writer lays out the TIFF structure
        // behind the header and fills in the segment length.
        write_exif_block();
    }
    open_destination_input(destination);
    if (read_u16(BYTE_ORDER_MM) != (0xFF00 | MARKER_SOI)) {
        fatal("File '%s' is not a JPEG", destination);
    }
    copy_destination_segments(destination);
    copy_to_end();
    replace_destination(destination, name_template);
}

} // namespace shotmeta
