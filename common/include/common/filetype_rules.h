// How a FileTypeInfo of the codec library is read: the flag bits of a
// colour depth, and the extension list. The codec uses them to answer
// Pxk_guess_filetype and refuse writes it cannot do; pxkfuncs to answer
// PXK_IsBppSupported and to turn a type argument into a type index. Both
// must read a row the same way, so the rules live here; the bits
// themselves are part of pxk.h's contract.
#pragma once

#include "common/ascii.h"

#include <pxk.h>

#include <string_view>

namespace common {

struct DepthBits {
    int bpp;
    unsigned read;
    unsigned write;
};

inline constexpr DepthBits kDepthBits[] = {
    {1, PXK_READ_1, PXK_WRITE_1},    {4, PXK_READ_4, PXK_WRITE_4},    {8, PXK_READ_8, PXK_WRITE_8},
    {24, PXK_READ_24, PXK_WRITE_24}, {32, PXK_READ_32, PXK_WRITE_32}, {48, PXK_READ_48, PXK_WRITE_48},
    {64, PXK_READ_64, PXK_WRITE_64},
};

// FileTypeInfo.flags bit for reading / writing `bpp`; 0 for a depth that is
// not one of 1, 4, 8, 24, 32, 48, 64.
constexpr unsigned read_bit(int bpp) {
    for (const DepthBits &d : kDepthBits) {
        if (d.bpp == bpp) {
            return d.read;
        }
    }
    return 0;
}
constexpr unsigned write_bit(int bpp) {
    for (const DepthBits &d : kDepthBits) {
        if (d.bpp == bpp) {
            return d.write;
        }
    }
    return 0;
}

// Whether `extension` is one of the words of `list`, ignoring ASCII case.
// Words are separated by blanks, tabs and commas (pxk writes blanks; a
// codec of another build may write "tif, tiff"). An empty extension never
// matches.
constexpr bool extension_list_contains(std::string_view list, std::string_view extension) {
    if (extension.empty()) {
        return false;
    }
    constexpr std::string_view delimiters = " \t,";
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(delimiters);
        if (start == std::string_view::npos) {
            break;
        }
        list.remove_prefix(start);
        const std::string_view word = list.substr(0, list.find_first_of(delimiters));
        if (equal_ignore_case(word, extension)) {
            return true;
        }
        list.remove_prefix(word.size());
    }
    return false;
}

} // namespace common
