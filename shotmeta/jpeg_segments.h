// The two walks over JPEG marker segments: taking the EXIF APP1 segment out
// of a source JPEG, and writing the new destination (SOI, the new EXIF APP1
// segment, the old destination without its APP0/APP1 segments, then its
// image data unchanged).
#pragma once

#include <cstdint>

namespace shotmeta {

// JPEG to JPEG mode: the length field L of the source's EXIF APP1 segment and
// its payload after the first ten bytes (L - 12 bytes, from the IFD0 offset of
// its TIFF header to the end). NEF/TIFF mode: app1_length stays 0, a place
// holder the EXIF block writer fills in.
extern std::uint32_t app1_length;
extern unsigned char *app1_data;

// File offset of the TIFF header inside the output (12): every TIFF offset of
// the EXIF block counts from it. Set by write_destination.
extern long tiff_base;

// Called with the source open and its first two bytes (0xFFD8) read. Sets
// byte_order, app1_length and app1_data, or ends the program.
void find_source_exif(const char *source);

// Builds the new destination in a temporary file beside it and copies it over
// the destination, or ends the program leaving the destination unchanged.
void write_destination(const char *destination);

} // namespace shotmeta
