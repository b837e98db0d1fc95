// Samples of a row in the file's layout into the library's: CMYK, CIELab
// and 16-bit palettes converted, colour premultiplied by alpha divided
// back, samples of 2 to 15 bits widened, signed samples offset.
#include "tiff_internal.h"

namespace pxk::tiff {
namespace {

// CIELab of 8 bits (L* 0 to 100 over 0 to 255, a* and b* signed) to sRGB,
// relative to the D65 white, as ImageMagick reads it.
struct LabToRgb {
    float fy[256];     // (L* + 16) / 116
    float gamma[4096]; // sRGB encoding of linear levels 0 to 1
    LabToRgb() {
        for (int i = 0; i < 256; ++i)
            fy[i] = (static_cast<float>(i) * 100.0f / 255.0f + 16.0f) / 116.0f;
        for (int i = 0; i < 4096; ++i) {
            const double c = i / 4095.0;
            const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            gamma[i] = static_cast<float>(v * 255.0);
        }
    }
    static float finv(float t) {
        constexpr float d = 6.0f / 29.0f;
        return t > d ? t * t * t : 3.0f * d * d * (t - 4.0f / 29.0f);
    }
    std::uint8_t encode(float linear) const {
        const float c = std::clamp(linear, 0.0f, 1.0f);
        return static_cast<std::uint8_t>(std::lround(gamma[std::lround(c * 4095.0f)]));
    }
    void convert(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t *bgr) const {
        const float y = fy[l];
        const float x = 0.95047f * finv(y + static_cast<float>(a) / 500.0f);
        const float yy = finv(y);
        const float z = 1.08883f * finv(y - static_cast<float>(b) / 200.0f);
        bgr[2] = encode(3.2404542f * x - 1.5371385f * yy - 0.4985314f * z);
        bgr[1] = encode(-0.9692660f * x + 1.8760108f * yy + 0.0415560f * z);
        bgr[0] = encode(0.0556434f * x - 0.2040259f * yy + 1.0572252f * z);
    }
};

// One row of CMYK with alpha, CIELab or 16-bit palette indices (8-bit
// samples, or 16-bit in host order for the palette) into 24 or 32 bpp.
void convert_special(const Page &p, const std::uint8_t *src, std::size_t w, std::uint8_t *dst) {
    const std::size_t spp = p.spp;
    const int channels = p.bpp / 8;
    switch (p.kind) {
    case Kind::cmyk:
        for (std::size_t x = 0; x < w; ++x, src += spp, dst += channels) {
            // No ink is 0 here (unlike Adobe's inverted CMYK JPEG).
            const unsigned k = 255u - src[3];
            dst[0] = static_cast<std::uint8_t>((255u - src[2]) * k / 255u);
            dst[1] = static_cast<std::uint8_t>((255u - src[1]) * k / 255u);
            dst[2] = static_cast<std::uint8_t>((255u - src[0]) * k / 255u);
            dst[3] = src[4];
            if (p.associated)
                for (int c = 0; c < 3; ++c)
                    dst[c] = unpremultiply<std::uint8_t>(dst[c], dst[3], 255);
        }
        break;
    case Kind::cmyk_raw:
        std::memcpy(dst, src, 4 * w);
        break;
    case Kind::lab: {
        if (channels == 3) {
            // L* as it is, a* and b* from signed to offset by 128.
            for (std::size_t x = 0; x < w; ++x, src += spp, dst += 3) {
                dst[0] = src[0];
                dst[1] = static_cast<std::uint8_t>(src[1] ^ 0x80);
                dst[2] = static_cast<std::uint8_t>(src[2] ^ 0x80);
            }
            break;
        }
        static const LabToRgb lab;
        for (std::size_t x = 0; x < w; ++x, src += spp, dst += channels) {
            lab.convert(src[0], static_cast<std::int8_t>(src[1]), static_cast<std::int8_t>(src[2]), dst);
            if (channels == 4)
                dst[3] = src[3];
        }
        break;
    }
    case Kind::palette16:
        for (std::size_t x = 0; x < w; ++x, dst += 3) {
            std::uint16_t i = 0;
            std::memcpy(&i, src + 2 * x, 2);
            dst[0] = map_to8(p.cmap[2][i], p.cmap8);
            dst[1] = map_to8(p.cmap[1][i], p.cmap8);
            dst[2] = map_to8(p.cmap[0][i], p.cmap8);
        }
        break;
    case Kind::plain:
        break;
    }
}

// Samples of 2, 4 or 9 to 15 bits widened to the 8 or 16 bits convert_row
// takes (16-bit in host order); `wide` holds the row as bytes.
void widen(const Page &p, const std::uint8_t *src, std::size_t line, std::vector<std::uint8_t> &wide) {
    const std::size_t n = static_cast<std::size_t>(p.width) * p.spp;
    if (p.bps == 8) {
        wide.resize(n);
        unpack(src, line, p.file_bps, n, 8, wide.data(), 1);
    } else {
        std::vector<std::uint16_t> v(n);
        unpack(src, line, p.file_bps, n, 16, v.data(), 1);
        wide.resize(2 * n);
        std::memcpy(wide.data(), v.data(), 2 * n);
    }
}

} // namespace

// One row of the file's contiguous samples (line bytes) into the layout.
void convert_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line,
                 std::uint8_t *dst) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto w = static_cast<std::size_t>(p.width);
    const bool miniswhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.kind != Kind::plain) {
        convert_special(p, src, w, dst);
        return;
    }
    if (p.bpp <= 8 && p.bps != 2) {
        std::memcpy(dst, src, std::min(stride, static_cast<std::size_t>(line)));
    } else if (p.bps == 2) {
        for (std::size_t x = 0; x < w; ++x) {
            unsigned v = (src[x / 4] >> (6 - 2 * (x % 4))) & 3u;
            if (p.photometric != PHOTOMETRIC_PALETTE)
                v = (miniswhite ? 3 - v : v) * 5; // onto the 16-level grey ramp
            put_index(dst, static_cast<int>(x), 4, v);
        }
    } else if (p.bps == 8) { // grey+alpha, RGB, RGBA
        if (p.spp == 2) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t v = miniswhite ? static_cast<std::uint8_t>(255 - src[2 * x]) : src[2 * x];
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] =
                    p.associated ? unpremultiply<std::uint8_t>(v, src[2 * x + 1], 255) : v;
                dst[4 * x + 3] = src[2 * x + 1];
            }
        } else {
            copy_swap_rb8(dst, src, w, p.spp);
            if (p.associated && p.spp == 4) {
                for (std::size_t x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        dst[4 * x + c] = unpremultiply<std::uint8_t>(dst[4 * x + c], dst[4 * x + 3], 255);
            }
        }
    } else { // 16 bits per sample, host order from libtiff
        std::vector<std::uint16_t> s(w * p.spp);
        std::memcpy(s.data(), src, s.size() * 2);
        std::uint16_t px[4];
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint16_t *q = s.data() + x * p.spp;
            if (p.spp <= 2) {
                const std::uint16_t v = miniswhite ? static_cast<std::uint16_t>(65535 - q[0]) : q[0];
                px[0] = px[1] = px[2] = v;
                px[3] = p.spp == 2 ? q[1] : 0;
            } else {
                px[0] = q[2];
                px[1] = q[1];
                px[2] = q[0];
                px[3] = p.spp == 4 ? q[3] : 0;
            }
            if (p.associated && info.bpp == 64) {
                for (int c = 0; c < 3; ++c)
                    px[c] = unpremultiply<std::uint16_t>(px[c], px[3], 65535);
            }
            std::memcpy(dst + x * static_cast<std::size_t>(info.bpp / 8), px,
                        static_cast<std::size_t>(info.bpp / 8));
        }
    }
}

// Two's complement samples offset by half their range, in place.
void unsign(const Page &p, std::uint8_t *row, std::size_t n_samples) {
    if (p.bps == 8) {
        for (std::size_t i = 0; i < n_samples; ++i)
            row[i] ^= 0x80u;
    } else {
        for (std::size_t i = 0; i < n_samples; ++i) {
            std::uint16_t v = 0;
            std::memcpy(&v, row + 2 * i, 2);
            v ^= 0x8000u;
            std::memcpy(row + 2 * i, &v, 2);
        }
    }
}

// One row in the file's layout, widened or offset first where it needs to be.
void emit_row(const Page &p, const Info &info, const std::uint8_t *src, std::size_t line, std::uint8_t *dst,
              std::vector<std::uint8_t> &scratch) {
    if (p.file_bps != p.bps) {
        widen(p, src, line, scratch);
        convert_row(p, info, scratch.data(), scratch.size(), dst);
    } else if (p.is_signed) {
        scratch.assign(src, src + line);
        unsign(p, scratch.data(), static_cast<std::size_t>(p.width) * p.spp);
        convert_row(p, info, scratch.data(), scratch.size(), dst);
    } else {
        convert_row(p, info, src, line, dst);
    }
}

} // namespace pxk::tiff
