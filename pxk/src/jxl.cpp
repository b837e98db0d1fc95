// JPEG XL through libjxl, on one thread.
//
// Reads bare codestreams and the boxed container: 8-bit grey as 8 bpp with
// a grey palette, 8-bit colour as 24 bpp, grey or colour with alpha as
// 32 bpp, and pictures of more than 8 bits a sample (16, or 10 and 12
// scaled up by libjxl) as 48 or 64 bpp. Animations give their first frame.
// The codestream's orientation is applied with orient=auto and left alone
// without it; an Exif block inside the file is not consulted, as JPEG XL
// makes the codestream's value the one that counts.
//
// Writes 8 bpp (grey when the palette is grey, else its colours), 24, 32,
// 48 and 64 bpp, as sRGB: quality=N (default 90) maps to a Butteraugli
// distance as cjxl maps it, lossless=yes codes the samples exactly.
#include "private.h"

#include <jxl/decode.h>
#include <jxl/version.h>
#include <jxl/encode.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace pxk {
namespace {

// As for HEIF: more pixels than this per byte of file is a hostile header.
constexpr std::uint64_t kMaxPixelsPerByte = 1u << 16;

struct DecoderFree {
    void operator()(JxlDecoder *d) const { JxlDecoderDestroy(d); }
};
struct EncoderFree {
    void operator()(JxlEncoder *e) const { JxlEncoderDestroy(e); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderFree>;

void check_signature(Bytes f) {
    const JxlSignature sig = JxlSignatureCheck(f.data(), f.size());
    if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER)
        fail(f.size() < 12 && sig == JXL_SIG_NOT_ENOUGH_BYTES ? PXK_ERR_TRUNCATED : PXK_ERR_NOT_TYPE);
}

struct Layout {
    int channels; // samples a pixel in the decoder's output
    bool deep;    // 16 bits a sample
    int bpp;      // ours
};

Layout layout_of(const JxlBasicInfo &bi) {
    Layout l{};
    const bool grey = bi.num_color_channels == 1;
    const bool alpha = bi.alpha_bits > 0;
    l.deep = bi.bits_per_sample > 8 || bi.exponent_bits_per_sample > 0;
    l.channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    if (grey && !alpha && !l.deep)
        l.bpp = 8;
    else if (alpha)
        l.bpp = l.deep ? 64 : 32;
    else
        l.bpp = l.deep ? 48 : 24;
    return l;
}

DecoderPtr start(Bytes f, const Options &opt, int events) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    check_signature(f);
    DecoderPtr d(JxlDecoderCreate(nullptr));
    if (!d)
        fail(PXK_ERR_NOMEM);
    if (JxlDecoderSubscribeEvents(d.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d.get(), opt.orient ? JXL_FALSE : JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.get(), f.data(), f.size()) != JXL_DEC_SUCCESS)
        fail(PXK_ERR_CORRUPT);
    JxlDecoderCloseInput(d.get());
    return d;
}

// The picture's size as it comes out: turned when libjxl applies the
// orientation and that swaps the sides.
void dimensions(const JxlBasicInfo &bi, const Options &opt, Bytes f, Info &info, Layout &l) {
    l = layout_of(bi);
    info.bpp = l.bpp;
    std::uint64_t w = bi.xsize, h = bi.ysize;
    if (opt.orient && bi.orientation >= JXL_ORIENT_TRANSPOSE)
        std::swap(w, h);
    check_dimensions(static_cast<long long>(std::min<std::uint64_t>(w, 1u << 30)),
                     static_cast<long long>(std::min<std::uint64_t>(h, 1u << 30)), info.bpp);
    if (w * h > kMaxPixelsPerByte * f.size())
        fail(PXK_ERR_TRUNCATED);
    info.width = static_cast<int>(w);
    info.height = static_cast<int>(h);
    if (info.bpp == 8)
        grey_palette(info, 8);
}

[[noreturn]] void fail_status(JxlDecoderStatus s) {
    fail(s == JXL_DEC_NEED_MORE_INPUT ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
}

void jxl_info(Bytes f, const Options &opt, Info &info) {
    DecoderPtr d = start(f, opt, JXL_DEC_BASIC_INFO);
    const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
    if (s != JXL_DEC_BASIC_INFO)
        fail_status(s);
    JxlBasicInfo bi{};
    if (JxlDecoderGetBasicInfo(d.get(), &bi) != JXL_DEC_SUCCESS)
        fail(PXK_ERR_CORRUPT);
    Layout l{};
    dimensions(bi, opt, f, info, l);
}

void jxl_pixels(Bytes f, const Options &opt, const Info &expected, Pixels pixels) {
    DecoderPtr d = start(f, opt, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    Info info;
    Layout l{};
    JxlPixelFormat format{};
    std::vector<std::uint8_t> buf;
    for (;;) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.get());
        if (s == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo bi{};
            if (JxlDecoderGetBasicInfo(d.get(), &bi) != JXL_DEC_SUCCESS)
                fail(PXK_ERR_CORRUPT);
            dimensions(bi, opt, f, info, l);
            format = {static_cast<std::uint32_t>(l.channels), l.deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                      JXL_NATIVE_ENDIAN, 0};
        } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            if (info.width == 0 || JxlDecoderImageOutBufferSize(d.get(), &format, &size) != JXL_DEC_SUCCESS)
                fail(PXK_ERR_CORRUPT);
            const std::size_t expect = static_cast<std::size_t>(info.width) *
                                       static_cast<std::size_t>(info.height) *
                                       static_cast<std::size_t>(l.channels) * (l.deep ? 2 : 1);
            if (size != expect)
                fail(PXK_ERR_CORRUPT);
            buf.resize(size);
            if (JxlDecoderSetImageOutBuffer(d.get(), &format, buf.data(), buf.size()) != JXL_DEC_SUCCESS)
                fail(PXK_ERR_CORRUPT);
        } else if (s == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is all we take
        } else {
            fail_status(s);
        }
    }
    if (buf.empty())
        fail(PXK_ERR_CORRUPT);
    same_layout(expected, info.width, info.height, info.bpp);
    check_output(info, pixels);
    std::uint8_t *out = pixels.data();
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto w = static_cast<std::size_t>(info.width);
    const std::size_t sample = l.deep ? 2 : 1;
    const std::size_t in_row = w * static_cast<std::size_t>(l.channels) * sample;
    const bool grey = l.channels <= 2 && info.bpp != 8;
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t *src = buf.data() + static_cast<std::size_t>(y) * in_row;
        std::uint8_t *dst = out + static_cast<std::size_t>(info.height - 1 - y) * stride;
        if (info.bpp == 8) {
            std::memcpy(dst, src, w);
            continue;
        }
        const int out_ch = info.bpp == 32 || info.bpp == 64 ? 4 : 3;
        if (!grey) {
            std::memcpy(dst, src, in_row);
            if (l.deep)
                swap_rb16(dst, w, out_ch);
            else
                swap_rb8(dst, w, out_ch);
            continue;
        }
        // Grey (with alpha) spread over blue, green and red.
        for (std::size_t x = 0; x < w; ++x) {
            for (int c = 0; c < out_ch; ++c) {
                const std::size_t from =
                    (x * static_cast<std::size_t>(l.channels) + (c == 3 ? 1 : 0)) * sample;
                std::memcpy(dst +
                                (x * static_cast<std::size_t>(out_ch) + static_cast<std::size_t>(c)) * sample,
                            src + from, sample);
            }
        }
    }
}

// The colour of the decoded samples as an ICC profile: the one attached,
// or libjxl's rendering of the codestream's own colour encoding.
void jxl_colour(Bytes f, const Options &opt, ColourInfo &colour) {
    try {
        DecoderPtr d = start(f, opt, JXL_DEC_COLOR_ENCODING);
        if (JxlDecoderProcessInput(d.get()) != JXL_DEC_COLOR_ENCODING)
            return;
        std::size_t size = 0;
#if JPEGXL_NUMERIC_VERSION < JPEGXL_COMPUTE_NUMERIC_VERSION(0, 8, 0)
        if (JxlDecoderGetICCProfileSize(d.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
            size == 0 || size > (64u << 20))
            return;
        colour.icc.resize(size);
        if (JxlDecoderGetColorAsICCProfile(d.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, colour.icc.data(),
                                           size) != JXL_DEC_SUCCESS)
            colour.icc.clear();
#else
        if (JxlDecoderGetICCProfileSize(d.get(), JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
            size == 0 || size > (64u << 20))
            return;
        colour.icc.resize(size);
        if (JxlDecoderGetColorAsICCProfile(d.get(), JXL_COLOR_PROFILE_TARGET_DATA, colour.icc.data(), size) !=
            JXL_DEC_SUCCESS)
            colour.icc.clear();
#endif
    } catch (const Error &) {
        colour.icc.clear();
    }
}

int jxl_count(Bytes f) {
    Info info;
    jxl_info(f, Options{}, info);
    return 1;
}

// ---- writing ----

// cjxl's mapping of a JPEG-like quality to a distance: 90 gives 1.0, 100
// gives 0.1, lower qualities a steeply growing distance.
float distance_of(int quality) {
    if (quality >= 30)
        return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

void jxl_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    std::unique_ptr<JxlEncoder, EncoderFree> enc(JxlEncoderCreate(nullptr));
    if (!enc)
        fail(PXK_ERR_NOMEM);
    const bool grey = img.bpp == 8 && palette_is_grey(*img.palette, 256);
    const bool alpha = img.bpp == 32 || img.bpp == 64;
    const bool deep = img.bpp >= 48;
    const int channels = grey ? 1 : alpha ? 4 : 3;
    JxlBasicInfo bi;
    JxlEncoderInitBasicInfo(&bi);
    bi.xsize = static_cast<std::uint32_t>(img.width);
    bi.ysize = static_cast<std::uint32_t>(img.height);
    bi.bits_per_sample = deep ? 16 : 8;
    bi.num_color_channels = grey ? 1 : 3;
    bi.alpha_bits = alpha ? bi.bits_per_sample : 0;
    bi.num_extra_channels = alpha ? 1 : 0;
    bi.uses_original_profile = opt.lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &bi) != JXL_ENC_SUCCESS)
        fail(PXK_ERR_UNSUPPORTED);
    JxlColorEncoding colour{};
    JxlColorEncodingSetToSRGB(&colour, grey ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc.get(), &colour) != JXL_ENC_SUCCESS)
        fail(PXK_ERR_UNSUPPORTED);
    JxlEncoderFrameSettings *fs = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (fs == nullptr)
        fail(PXK_ERR_NOMEM);
    if (opt.lossless) {
        if (JxlEncoderSetFrameLossless(fs, JXL_TRUE) != JXL_ENC_SUCCESS)
            fail(PXK_ERR_UNSUPPORTED);
    } else if (JxlEncoderSetFrameDistance(fs, distance_of(opt.quality > 0 ? opt.quality : 90)) !=
               JXL_ENC_SUCCESS) {
        fail(PXK_ERR_OPTION);
    }
    // The samples top row first, in libjxl's channel order.
    const auto w = static_cast<std::size_t>(img.width);
    const std::size_t sample = deep ? 2 : 1;
    const std::size_t row_bytes = w * static_cast<std::size_t>(channels) * sample;
    std::vector<std::uint8_t> pixels(row_bytes * static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t *src = img.row(y);
        std::uint8_t *dst = pixels.data() + static_cast<std::size_t>(y) * row_bytes;
        if (img.bpp == 8) {
            for (std::size_t x = 0; x < w; ++x) {
                const PaletteEntry &e = img.palette->entries[src[x]];
                if (grey) {
                    dst[x] = e.red;
                } else {
                    dst[3 * x] = e.red;
                    dst[3 * x + 1] = e.green;
                    dst[3 * x + 2] = e.blue;
                }
            }
            continue;
        }
        std::memcpy(dst, src, row_bytes);
        if (deep)
            swap_rb16(dst, w, channels);
        else
            swap_rb8(dst, w, channels);
    }
    const JxlPixelFormat format{static_cast<std::uint32_t>(channels), deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(fs, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        fail(PXK_ERR_UNSUPPORTED);
    JxlEncoderCloseInput(enc.get());
    std::vector<std::uint8_t> chunk(1u << 16);
    for (;;) {
        std::uint8_t *next = chunk.data();
        std::size_t avail = chunk.size();
        const JxlEncoderStatus s = JxlEncoderProcessOutput(enc.get(), &next, &avail);
        write_all(out, chunk.data(), chunk.size() - avail);
        if (s == JXL_ENC_SUCCESS)
            break;
        if (s != JXL_ENC_NEED_MORE_OUTPUT)
            fail(PXK_ERR_NOMEM);
    }
}

} // namespace

const Codec jxl_codec = {jxl_info, jxl_pixels, jxl_count, jxl_write, jxl_colour};

} // namespace pxk
