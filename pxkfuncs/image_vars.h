// The image in REXX variables, and moving it between the caller's
// variables and the codec's records.
//
// An image is three groups of the caller's variables:
//   header stem   stem.width, stem.height, stem.bpp (decimal), stem.0 = 3
//   palette stem  stem.0 = n (0..256), stem.i.red/.green/.blue (0..255)
//   data variable the pixel rows as one binary string, row_stride bytes each
// (stem is the stem argument plus stem_separator, so IMG and IMG. agree).
//
// Each transfer function takes the handler's Call and answers a Step: done;
// failed, with the error result already written into the call (the handler
// returns 0); or incorrect_call (the handler returns 40). Handlers use them
// as
//     if (Step s = header_from_stem(call, stem, header); s != Step::done)
//         return finish(s);
// The functions that read variables never set one; the ones that write
// keep whatever they set before a failure.
#pragma once

#include "handler.h"
#include "pxkmem.h"

#include "codec_api.h"

#include <cstdint>
#include <string_view>

namespace pxkfuncs {

// Writes stem.width, stem.height, stem.bpp and stem.0 = "3".
Step header_to_stem(Call &call, const ImageHeader &header, std::string_view stem);

// Reads stem.width, stem.height and stem.bpp into the header (the rest of
// the record is left as it is). A missing, empty, 20-character or longer
// value, or one that is not a number, is an incorrect call. The values are
// not range-checked.
Step header_from_stem(Call &call, std::string_view stem, ImageHeader &header);

// Reads only stem.width and stem.height, with the rules of header_from_stem.
Step size_from_stem(Call &call, std::string_view stem, int &width, int &height);

// Writes n entries (stem.i.red, .green, .blue for i = 1..n) and stem.0 = n.
// An n outside 0..256 fails with "ERROR: Colour depth is not supported".
Step palette_to_stem(Call &call, const Palette &palette, int n, std::string_view stem);

// Fills the whole palette: zero, then stem.0 entries from the stem. stem.0
// of 0 or less means no entries. stem.0 missing or not a number, above
// 256, an entry variable missing or not a number, or a component outside
// 0..255 is an incorrect call.
Step palette_from_stem(Call &call, std::string_view stem, Palette &palette);

// Allocates a pixel buffer of the header's data size (pxkmem) and fills it
// from variable `name`; a shorter value leaves the rest zero. On success
// `data` holds the buffer and `size` the data size. A missing, empty or too
// long value, or no memory, fails with "ERROR: Out of memory"; a data size
// beyond signed 32 bits with "ERROR: Image data too large".
Step data_from_variable(Call &call, std::string_view name, const ImageHeader &header, PxkBuffer &data,
                        std::int32_t &size);

// Whether the first `count` entries (1..256) all have red = green = blue.
bool palette_is_grey(const Palette &palette, int count);

} // namespace pxkfuncs
