// The readers that find the TIFF-structured EXIF data inside a photo or
// raw container, one file each. Each takes the whole file through a
// container_input, checks every length and offset it uses against the
// file and the box or chunk around it, and reports where the TIFF
// structure lies; the caller reads it as it would a TIFF file.
#pragma once

#include "container_input.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace shotmeta {

// HEIF, HEIC and AVIF: the item of type "Exif" of the primary meta box.
// Its data start with the 32-bit offset of the TIFF header behind it.
find_result find_heif_exif(const container_input &in);

// PNG: the eXIf chunk, a TIFF structure as it is.
find_result find_png_exif(const container_input &in);

// WebP: the EXIF chunk of the RIFF file (some writers put "Exif\0\0" in
// front of the TIFF header; it is passed over).
find_result find_webp_exif(const container_input &in);

// JPEG XL in its box container: the Exif box, whose body starts with the
// 32-bit offset of the TIFF header behind it, or the compressed bytes of a
// Brotli box of type Exif (status brotli). A bare code stream has no room
// for EXIF data.
find_result find_jxl_exif(const container_input &in);

// Fujifilm RAF: the EXIF segment of the JPEG preview the header points to.
find_result find_raf_exif(const container_input &in);

// Minolta MRW: the TTW block, a TIFF structure.
find_result find_mrw_exif(const container_input &in);

// A JPEG held inside another file (a raw file's preview): the TIFF part of
// its first EXIF APP1 segment.
find_result find_embedded_jpeg_exif(const container_input &in, std::uint64_t start, std::uint64_t length);

// Decompresses the Brotli stream in the window: the Exif box's body (the
// 32-bit offset and the TIFF structure), or nothing when the stream is
// broken or would inflate beyond any EXIF block a JPEG can hold many times
// over.
std::optional<std::vector<unsigned char>> inflate_brotli(const container_input &in,
                                                         const tiff_window &window);

// Canon CR3: the four TIFF structures of Canon's metadata box, each with its
// own header: IFD0 (CMT1), the EXIF directory (CMT2), the Canon MakerNote
// directory (CMT3) and the GPS directory (CMT4). The first two must be
// there; an absent one has length 0.
struct cr3_parts {
    find_status status = find_status::no_exif;
    tiff_window ifd0;
    tiff_window exif;
    tiff_window makernote;
    tiff_window gps;
};
cr3_parts find_cr3_exif(const container_input &in);

} // namespace shotmeta
