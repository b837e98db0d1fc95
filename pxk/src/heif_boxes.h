// What a HEIF file's meta box says about each of its items, read from the
// boxes themselves: the properties ipma links to the item (its own irot,
// imir and clap, its ispe), and the coded picture size its decoder
// configuration declares (the sequence parameter set in hvcC, the sequence
// header in av1C).
//
// libheif answers the transformations of an image only with them applied,
// and decodes before it can tell the coded size; the reader needs both
// before: to report the size of the picture as coded, and to refuse a file
// whose decoder would be asked for a picture far larger than the one its
// ispe declares (libde265 allocates what the SPS says).
#pragma once

#include "private.h"

#include <cstdint>
#include <vector>

namespace pxk {

struct HeifItem {
    std::uint32_t id = 0;
    bool turned = false;         // an irot or imir is linked to it
    bool quarter = false;        // an irot of 90 or 270 degrees
    bool cropped = false;        // a clap is linked to it
    std::uint32_t ispe_w = 0;    // 0 when no ispe
    std::uint32_t ispe_h = 0;
    std::uint32_t coded_w = 0;   // 0 when no decoder configuration states it
    std::uint32_t coded_h = 0;
    std::uint32_t block = 0;     // the coding block the coded size is rounded up to (64 HEVC, 128 AV1)
    bool av1 = false;            // an av1C is linked to it (its sequence header may be in its data)
};

// Every item that ipma gives properties, in the order ipma lists them;
// empty for a file whose boxes cannot be walked (libheif then judges it).
std::vector<HeifItem> heif_items(Bytes file);

// True if the item's coded size fits its ispe (either way round, as
// libheif 1.15 writes the turned size there), rounded up to its coding
// block; true as well when either is unknown.
bool coded_size_fits(const HeifItem &item);

} // namespace pxk
