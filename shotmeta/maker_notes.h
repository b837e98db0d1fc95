// The MakerNotes of every maker, for sources read under "--anymake".
//
// A MakerNote is a block of bytes in the EXIF directory, in most cases a
// TIFF-style directory behind a maker's own header. What differs from maker
// to maker is where the directory starts, its byte order, and where the
// offsets of its out-of-line values count from: the source's TIFF header
// (Canon, Sony, Pentax, Panasonic and most others), the MakerNote's own
// first byte (Fujifilm, Olympus's later form, Apple), or a TIFF header
// embedded in it (Nikon's later form, GE). One row of the table below per
// form says so; the rows follow exiftool's documentation of the makers'
// tags.
//
// A MakerNote whose offsets count from the MakerNote or from a header
// inside it reads the same wherever it lands and is copied as it is. One
// whose offsets count from the source's TIFF header is rebased by the
// distance it moves, nested directories included. One whose form this
// program does not know is copied only when it has no offsets at all;
// otherwise it is left out with one warning that names the maker, since
// offsets that point elsewhere would make readers show garbage.
#pragma once

#include "tiff_ifd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace shotmeta {

enum class note_base {
    tiff_header,     // the source's TIFF header: rebased when the MakerNote moves
    makernote_start, // the MakerNote's first byte: valid anywhere
    embedded_header, // a TIFF header inside the MakerNote: valid anywhere
    no_offsets,      // a binary block without offsets: copied as it is
};

struct makernote_form {
    const char *name;            // the form, as documentation names it
    std::uint64_t directory;     // byte of the MakerNote where its directory starts
    std::uint32_t order;         // byte order inside
    note_base base;              // where its offsets count from
    std::uint64_t base_at;       // for embedded_header: byte of the embedded header
    const std::uint16_t *nested; // tags whose values are directories in the same form; 0-ended
    // A preview image the MakerNote points to by a pair of LONG entries
    // (start, length) in any of its directories; 0 when it has none.
    std::uint16_t preview_start;
    std::uint16_t preview_length;
    // Bytes of a header in front of a nested directory inside its value.
    std::uint64_t nested_header;
};

// The form of the MakerNote of a source whose IFD0 Make is `make`, or
// nullopt for a form this program does not know.
std::optional<makernote_form> identify_makernote(const ifd_entry &note, const std::string &make,
                                                 std::uint32_t outer_order);

// A DNG keeps the camera's MakerNote in IFD0's DNGPrivateData (Adobe's
// "MakN" record: the MakerNote's byte order, its offset in the original
// file, its bytes). When the EXIF directory has none, this one becomes its
// MakerNote entry, with that offset as the one its offsets assume, and its
// own byte order. Nikon's forms that count from the TIFF header are left
// where they are: checking them reads the source, which is not the file
// their offsets belong to.
void adopt_dng_makernote();
bool dng_makernote();
// The byte order a MakerNote without its own byte order is in: the
// source's, or the one a DNG's record gives.
std::uint32_t note_outer_order();

// Whether makernote_entry is in one of Nikon's three forms, which the
// NEF/TIFF path handles as it does without "--anymake".
bool nikon_makernote();

// The Make of IFD0 as text, or "<unknown>".
std::string maker_name();

// Under "--anymake", right after the source is read: decides what becomes
// of makernote_entry. A MakerNote that cannot be carried correctly is
// dropped (live = 0; its data stay for the ISO speed) with one warning line.
void settle_makernote();

// Rebases the MakerNote's offsets by delta when its form counts them from
// the source's TIFF header (settle_makernote has checked that it can).
// 0 when done or nothing to do, -1 when the MakerNote cannot be moved.
int rebase_any_makernote(std::uint32_t delta, bool apply);

// Moves the Canon MakerNote's footer (a TIFF header whose offset repeats
// where the MakerNote stands) by delta, if settle_makernote found one.
void move_canon_footer(std::uint32_t delta);

// The MakerNote's form as a row of the layout description the walk that
// carries a MakerNote's true extent works on (makernote_extent.h), or null
// when the form has no such row (binary forms, and the two whose nested
// directories stand inside values behind a header of their own: Olympus's
// first form and Ricoh's later one, which settle_makernote walks itself).
// Valid until the next call.
const struct makernote_layout_row *anymake_layout_row();

// The ISO speed the MakerNote records in the form of its maker, or 0.
std::uint32_t makernote_iso_any();

// An ISO speed the raw file's own IFD0 holds (Panasonic RW2), 0 when none;
// set by the source reader, used when neither EXIF nor MakerNote have one.
extern std::uint32_t raw_ifd0_iso;
// Set by adopt_dng_makernote; 0 otherwise.
extern std::uint32_t dng_makernote_order;

} // namespace shotmeta
