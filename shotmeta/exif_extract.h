// EXIF extraction from a NEF or TIFF source.
//
// From the source's TIFF header on, this reads IFD0, the EXIF directory and,
// when present, the Interoperability and GPS directories; refuses files not
// made by a Nikon camera; cuts IFD0 down to the fields that belong in a
// JPEG's EXIF block and adds the resolution and positioning fields a JPEG
// needs; and takes a missing ISO speed from the Nikon MakerNote.
//
// Nothing of the raw file's image structure (IFD1, sub-IFDs, strips) is read.
#pragma once

#include "tiff_ifd.h"

#include <cstdint>
#include <optional>

namespace shotmeta {

inline constexpr std::uint32_t TAG_MAKE = 0x010F;
inline constexpr std::uint32_t TAG_EXIF_IFD = 0x8769;
inline constexpr std::uint32_t TAG_GPS_IFD = 0x8825;
inline constexpr std::uint32_t TAG_INTEROP_IFD = 0xA005;
inline constexpr std::uint32_t TAG_MAKERNOTE = 0x927C;
inline constexpr std::uint32_t TAG_ISO_SPEED = 0x8827;

// The directories that reach the output.
extern entry_list ifd0_list;
extern entry_list exif_list;
extern std::optional<entry_list> interop_list;
extern std::optional<entry_list> gps_list;
// The MakerNote entry (tag 0x927C, any type) of exif_list, or null. It stays
// set when "--nomakernote" drops the entry: its data are still read for the
// ISO speed.
extern ifd_entry *makernote_entry;

// The MakerNote of the EXIF directory: its first live entry with tag 0x927C
// (any type) in list order, whatever stands in front of it. Unlike
// find_entry this does not stop at a greater tag: cameras and editors do
// write unsorted EXIF directories, and a MakerNote missed there would be
// copied without its offsets moved, kept under "--nomakernote" and not
// read for the ISO speed.
ifd_entry *find_makernote(entry_list &list);

// Empties the four lists and the MakerNote pointer.
void clear_tiff_source();

// With the input slot just past the TIFF header's byte order and 42: reads
// the directories. Ends the program for a foreign maker or no EXIF data.
void read_tiff_source(const char *source);

// Drops every IFD0 entry not in the keep list, then adds XResolution and
// YResolution (300/1), ResolutionUnit (inches) and YCbCrPositioning
// (co-sited) where they are missing.
void prune_ifd0();

// The MakerNote layouts. An embedded TIFF header is reported as its
// byte-order code (BYTE_ORDER_MM or BYTE_ORDER_II).
inline constexpr std::uint32_t MAKERNOTE_NONE = 0;
inline constexpr std::uint32_t MAKERNOTE_BARE_IFD = 1;   // directory at byte 0
inline constexpr std::uint32_t MAKERNOTE_HEADER_IFD = 2; // "Nikon\0", directory at byte 8

std::uint32_t makernote_layout();

// Adds ISOSpeedRatings from the MakerNote when the EXIF directory lacks it.
// 0 when the field is present afterwards, -1 when no ISO speed was found.
// Reads nothing beyond the MakerNote's data.
int fix_iso();

} // namespace shotmeta
