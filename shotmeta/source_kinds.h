// The sources "--anymake" accepts beyond a Nikon NEF/TIFF or a JPEG: the
// raw files of every maker and today's photo containers. Each is reduced
// to a TIFF structure (or, for CR3, four of them) in the source file,
// which the NEF/TIFF path then reads in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shotmeta {

enum class container_kind { unknown, raf, mrw, png, webp, jxl, jxl_codestream, heif, cr3 };

// The kind of container a file with these first bytes is (up to 16).
container_kind detect_container(const unsigned char *head, std::size_t n);

// The name messages use for the kind ("HEIF", "PNG"...).
const char *container_name(container_kind kind);

// The TIFF magic numbers of raw formats that are TIFF in all but their
// second field: Olympus ORF ("IIRO", "MMOR", "IIRS") and Panasonic RW2
// ("IIU\0"), beside the standard 42.
inline constexpr std::uint32_t MAGIC_TIFF = 42;
inline constexpr std::uint32_t MAGIC_ORF = 0x4F52;
inline constexpr std::uint32_t MAGIC_ORF_S = 0x5352;
inline constexpr std::uint32_t MAGIC_RW2 = 0x0055;
bool accepted_tiff_magic(std::uint32_t magic);

// With the input just past a TIFF header's byte order and magic (byte_order
// set): reads a TIFF-based raw file of any maker. An RW2 file without an
// EXIF directory of its own yields the one of its embedded JPEG.
void read_any_tiff(const char *source, std::uint32_t magic);

// Under "--anymake", with the input just past the source's first two bytes
// (`start`, read big-endian), which are not a JPEG start of image: reads a
// TIFF header with any of the raw formats' magic numbers, or a container.
void read_any_source(const char *source, std::uint32_t start);

// Reads a source that is neither JPEG nor TIFF: finds its EXIF data, or
// ends the program with the message of a file that is not a NEF, TIFF or
// JPEG file, of a corrupted container, or of one without EXIF data.
void read_container_source(const char *source);

} // namespace shotmeta
