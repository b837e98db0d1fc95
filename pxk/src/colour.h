// The lcms2 side of colour=srgb: a transform from what a file says about
// its colour to sRGB, applied to a palette or to rows of samples.
//
// Every conversion is perceptual with black-point compensation, as photo
// viewers convert. Profiles come from the file (ICC), from coded primaries
// and transfer (HEIF nclx, JPEG XL), or are built for CIELab from its white
// point; the target is lcms2's own sRGB. Grey profiles convert through a
// look-up table of every level, which applies as well to a grey ramp
// palette as to grey widened to RGB.
#pragma once

#include "private.h"

#include <memory>

namespace pxk {

class ColourTransform {
  public:
    // The transform for samples of this kind and depth (bpp as the reader
    // hands them out), or null when colour says nothing usable (no
    // profile, one lcms2 cannot read, one already sRGB, a colour space the
    // samples do not have): the picture is then handed out unconverted.
    // Throws Error{PXK_ERR_UNSUPPORTED} only for samples that cannot be
    // handed out unconverted (CMYK, Lab) when no transform can be made.
    static std::unique_ptr<ColourTransform> make(const ColourInfo &colour, Samples samples, int bpp);
    virtual ~ColourTransform() = default;
    // Depth of the converted samples: that of the input, but 24 for CMYK and Lab.
    virtual int out_bpp() const = 0;
    // Convert the first n palette entries (pictures of 8 bpp and less).
    virtual void palette(Palette &pal, int n) const = 0;
    // Convert height rows of width pixels; src may be dst when the depth
    // stays the same.
    virtual void rows(const std::uint8_t *src, std::size_t src_stride, std::uint8_t *dst, std::size_t dst_stride,
                      int width, int height) const = 0;
};

} // namespace pxk
