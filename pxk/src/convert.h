// What the reading options colour= and bpp= make of a decoded picture.
//
// A reader hands out its picture in the layout it reports (Info, "native"
// here); a Conversion, planned from that layout and the options when the
// header is read, says what the caller gets instead and turns the one into
// the other after the decode, in two stages:
//   1. colour=srgb: the samples through the file's profile to sRGB (palettes
//      are converted at once, in the header); CMYK and Lab become BGR;
//   2. bpp=24/32: palette and grey expanded, 16-bit channels rounded to 8,
//      alpha composed over the background colour (bpp=24) or made opaque
//      (bpp=32 from a picture without alpha).
// When neither stage changes the layout the reader decodes straight into
// the caller's buffer and the colour stage works there in place.
#pragma once

#include "colour.h"
#include "private.h"

#include <memory>

namespace pxk {

class Conversion {
  public:
    Conversion() = default;
    // Plans the conversion of `native` for opt; the header then reports
    // output(). Throws Error.
    Conversion(const Info &native, const Options &opt);
    const Info &output() const { return out_; }
    // True if the reader may decode into the caller's buffer, on which
    // apply then works in place.
    bool in_place() const;
    // Turns decoded (native layout) into out (output layout); decoded may
    // be out.data() when in_place().
    void apply(std::uint8_t *decoded, Pixels out) const;

  private:
    Info native_;
    Info out_;
    int mid_bpp_ = 0;  // depth after the colour stage
    Palette palette_{}; // the palette after the colour stage
    std::shared_ptr<const ColourTransform> colour_;
    std::uint32_t background_ = 0xFFFFFF;
};

// The depth stage alone, for the tests: src of layout `in` into dst at
// bpp 24 or 32 (same width and height).
void convert_depth(const Info &in, const std::uint8_t *src, int bpp, std::uint32_t background, std::uint8_t *dst);

} // namespace pxk
