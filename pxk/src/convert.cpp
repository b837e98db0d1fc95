// The colour and depth stages of a read (see convert.h).
#include "convert.h"

#include <cstring>
#include <vector>

namespace pxk {
namespace {

// 16 bits to 8, rounded to the nearest level.
inline std::uint8_t to8(std::uint32_t v) {
    // Adding 32767, half the divisor, before the division makes it round: 128 gives 65407 / 65535
    // = 0, 129 gives 65662 / 65535 = 1. At v = 65535 the sum still fits 32 bits.
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}
// Goes through memcpy because p points into a byte row and need not be aligned for a 16-bit load;
// the sample is taken in the machine's own byte order.
inline std::uint16_t load16(const std::uint8_t *p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

struct Background {
    std::uint32_t b, g, r; // 8-bit levels
};

void palette_row(const Info &in, const std::uint8_t *s, std::uint8_t *d, int channels) {
    for (int x = 0; x < in.width; ++x) {
        const PaletteEntry &e = in.palette.entries[get_index(s, x, in.bpp)];
        d[0] = e.blue;
        d[1] = e.green;
        d[2] = e.red;
        if (channels == 4)
            d[3] = 255;
        d += channels;
    }
}

void row_24_to_32(int w, const std::uint8_t *s, std::uint8_t *d) {
    for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

// Alpha over the background: c*a + bg*(1-a), rounded.
void row_32_to_24(int w, const std::uint8_t *s, std::uint8_t *d, const Background &bg) {
    // The weights a and 255 - a sum to 255, so the result never exceeds 255. With s = 200, a = 128
    // and a background of 255: (25600 + 32385 + 127) / 255 = 227.
    for (int x = 0; x < w; ++x, s += 4, d += 3) {
        const std::uint32_t a = s[3];
        const std::uint32_t na = 255 - a;
        d[0] = static_cast<std::uint8_t>((s[0] * a + bg.b * na + 127) / 255);
        d[1] = static_cast<std::uint8_t>((s[1] * a + bg.g * na + 127) / 255);
        d[2] = static_cast<std::uint8_t>((s[2] * a + bg.r * na + 127) / 255);
    }
}

void row_48(int w, const std::uint8_t *s, std::uint8_t *d, int channels) {
    for (int x = 0; x < w; ++x, s += 6, d += channels) {
        d[0] = to8(load16(s));
        d[1] = to8(load16(s + 2));
        d[2] = to8(load16(s + 4));
        if (channels == 4)
            d[3] = 255;
    }
}

void row_64(int w, const std::uint8_t *s, std::uint8_t *d, int channels, const Background &bg) {
    for (int x = 0; x < w; ++x, s += 8, d += channels) {
        const std::uint64_t a = load16(s + 6);
        // With four channels alpha is kept and rounded like the colours, and the background plays
        // no part.
        if (channels == 4) {
            for (int c = 0; c < 4; ++c)
                d[c] = to8(load16(s + 2 * c));
            continue;
        }
        // Composed at 16 bits, then rounded once.
        const std::uint64_t na = 65535 - a;
        // Times 257 widens an 8-bit level exactly to 16 bits: 255 becomes 65535 and 0 stays 0.
        const std::uint32_t bgc[3] = {bg.b * 257, bg.g * 257, bg.r * 257};
        for (int c = 0; c < 3; ++c)
            d[c] = to8(static_cast<std::uint32_t>((load16(s + 2 * c) * a + bgc[c] * na + 32767) / 65535));
    }
}

} // namespace

// The strides come from the two depths separately, so src and dst must not overlap when these
// differ. The background holds blue in its low byte: 0xFF0000 is pure red.
void convert_depth(const Info &in, const std::uint8_t *src, int bpp, std::uint32_t background, std::uint8_t *dst) {
    const Background bg{background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
    const std::size_t sin = row_stride(in.width, in.bpp);
    const std::size_t sout = row_stride(in.width, bpp);
    const int channels = bpp / 8;
    for (int y = 0; y < in.height; ++y) {
        const std::uint8_t *s = src + static_cast<std::size_t>(y) * sin;
        std::uint8_t *d = dst + static_cast<std::size_t>(y) * sout;
        switch (in.bpp) {
        case 1:
        case 4:
        case 8:
            palette_row(in, s, d, channels);
            break;
        case 24:
            // With equal depths both strides agree, so the whole row is copied at once.
            if (bpp == 24)
                std::memcpy(d, s, sout);
            else
                row_24_to_32(in.width, s, d);
            break;
        case 32:
            if (bpp == 32)
                std::memcpy(d, s, sout);
            else
                row_32_to_24(in.width, s, d, bg);
            break;
        case 48:
            row_48(in.width, s, d, channels);
            break;
        case 64:
            row_64(in.width, s, d, channels, bg);
            break;
        default:
            fail(PXK_ERR_UNSUPPORTED);
        }
    }
}

// Settles the final layout before any pixel exists. Samples other than BGR need a transform even
// without colour=srgb; if make returns null, mid_bpp_ stays at the native depth.
Conversion::Conversion(const Info &native, const Options &opt)
    : native_(native), out_(native), mid_bpp_(native.bpp), background_(opt.background) {
    out_.colour = ColourInfo{};
    out_.samples = Samples::bgr;
    if (opt.srgb || native.samples != Samples::bgr) {
        colour_ = ColourTransform::make(native.colour, native.samples, native.bpp);
        if (colour_) {
            mid_bpp_ = colour_->out_bpp();
            if (native.bpp <= 8)
                colour_->palette(out_.palette, palette_entries(native.bpp));
        }
    }
    // Saved before out_.palette may be cleared below: apply still needs these colours to expand
    // indices to 24 or 32 bpp.
    palette_ = out_.palette;
    out_.bpp = opt.bpp != 0 ? opt.bpp : mid_bpp_;
    if (out_.bpp > 8) {
        out_.palette = Palette{};
        out_.palette_size = 0;
    }
    // Checked again at the output depth, as expansion makes the rows longer than those of the
    // native picture.
    check_dimensions(out_.width, out_.height, out_.bpp);
}

bool Conversion::in_place() const {
    // Comparing only the ends is not enough: 32-bit CMYK passes through 24 bpp and may be asked
    // for as 32, so the native and output depths match although the steps between need separate
    // buffers.
    return mid_bpp_ == native_.bpp && out_.bpp == native_.bpp;
}

// May overwrite decoded with converted samples, so a second call on the same buffer would convert
// the colours twice.
void Conversion::apply(std::uint8_t *decoded, Pixels out) const {
    check_output(out_, out);
    const std::size_t native_stride = row_stride(native_.width, native_.bpp);
    std::uint8_t *current = decoded;
    std::vector<std::uint8_t> mid;
    // Palette pictures skip this stage, their colours having been converted in the constructor.
    if (colour_ && native_.bpp > 8) {
        std::uint8_t *target = decoded;
        // An unchanged depth is converted over decoded itself. A changed one goes straight to out
        // if that is the final depth, else through mid, as for Lab reduced to 24 bpp and then
        // widened to 32.
        if (mid_bpp_ != native_.bpp) {
            if (out_.bpp == mid_bpp_) {
                target = out.data();
            } else {
                mid.resize(row_stride(native_.width, mid_bpp_) * static_cast<std::size_t>(native_.height));
                target = mid.data();
            }
        }
        colour_->rows(decoded, native_stride, target, row_stride(native_.width, mid_bpp_), native_.width,
                      native_.height);
        current = target;
    }
    // Either the reader decoded into the caller's buffer or the colour stage wrote there, and no
    // depth change remains.
    if (current == out.data())
        return;
    // Describes the samples as they now stand: out_ has the right size but the final depth, and
    // perhaps an emptied palette.
    Info mid_info = out_;
    mid_info.bpp = mid_bpp_;
    mid_info.palette = palette_;
    if (mid_info.bpp == out_.bpp) {
        std::memcpy(out.data(), current, out.size());
        return;
    }
    convert_depth(mid_info, current, out_.bpp, background_, out.data());
}

} // namespace pxk
