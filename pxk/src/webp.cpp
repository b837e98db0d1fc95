// WebP through libwebp: still pictures, lossy or lossless, read as 24 bpp
// or, with alpha, 32 bpp. Writes 24 and 32 bpp, lossy with the quality of
// the options (default 90) or lossless with lossless=yes. With shrink=2, 4
// or 8 libwebp's scaled decode gives a still picture at that fraction of
// its size (each side rounded up); animations come at their full size.
//
// Animated files: each frame (index=N, from 0; the page count is the
// number of frames) comes out composed on the canvas as a viewer shows it
// at that point, earlier frames, blending and disposal included, through
// libwebpdemux's animation decoder; 32 bpp when the file says it has
// alpha, else 24.
#include "private.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace pxk {
namespace {

WebPBitstreamFeatures features(Bytes f) {
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WEBP", 4) != 0)
        fail(PXK_ERR_NOT_TYPE);
    WebPBitstreamFeatures feat{};
    switch (WebPGetFeatures(f.data(), f.size(), &feat)) {
    case VP8_STATUS_OK:
        break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
        fail(PXK_ERR_TRUNCATED);
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        fail(PXK_ERR_UNSUPPORTED);
    default:
        fail(PXK_ERR_CORRUPT);
    }
    return feat;
}

// ---- animations ----

// Each frame of an animation takes at least its ANMF chunk header (24
// bytes) and a minimal bitstream; a canvas far larger than the frames the
// file can hold is a hostile header.
constexpr std::uint64_t kMaxCanvasPixelsPerByte = 1u << 16;

struct AnimFree {
    void operator()(WebPAnimDecoder *d) const { WebPAnimDecoderDelete(d); }
};
using AnimPtr = std::unique_ptr<WebPAnimDecoder, AnimFree>;

struct Animation {
    AnimPtr dec;
    WebPAnimInfo info{};
};

Animation open_animation(Bytes f) {
    WebPAnimDecoderOptions o;
    if (!WebPAnimDecoderOptionsInit(&o))
        fail(PXK_ERR_UNSUPPORTED);
    o.color_mode = MODE_BGRA;
    o.use_threads = 0;
    const WebPData data{f.data(), f.size()};
    Animation a;
    // The demuxer validates the chunks before the decoder allocates its
    // canvas: check the canvas of the header first.
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux)
        fail(PXK_ERR_CORRUPT);
    const auto cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const auto ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    const auto frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    check_dimensions(cw, ch, 32);
    if (frames < 1)
        fail(PXK_ERR_CORRUPT);
    if (static_cast<std::uint64_t>(cw) * ch > kMaxCanvasPixelsPerByte * f.size())
        fail(PXK_ERR_TRUNCATED);
    demux.reset();
    a.dec.reset(WebPAnimDecoderNew(&data, &o));
    if (!a.dec)
        fail(PXK_ERR_CORRUPT);
    if (!WebPAnimDecoderGetInfo(a.dec.get(), &a.info))
        fail(PXK_ERR_CORRUPT);
    return a;
}

bool animated(Bytes f) {
    return features(f).has_animation != 0;
}

void anim_info(Bytes f, const Options &opt, Info &info) {
    const Animation a = open_animation(f);
    if (static_cast<std::uint32_t>(opt.index) >= a.info.frame_count)
        fail(PXK_ERR_INDEX);
    const std::uint32_t flags = WebPDemuxGetI(WebPAnimDecoderGetDemuxer(a.dec.get()), WEBP_FF_FORMAT_FLAGS);
    info.bpp = (flags & ALPHA_FLAG) != 0 ? 32 : 24;
    check_dimensions(a.info.canvas_width, a.info.canvas_height, info.bpp);
    info.width = static_cast<int>(a.info.canvas_width);
    info.height = static_cast<int>(a.info.canvas_height);
}

void anim_pixels(Bytes f, const Options &opt, const Info &info, Pixels pixels) {
    check_output(info, pixels);
    std::uint8_t *out = pixels.data();
    Animation a = open_animation(f);
    if (a.info.canvas_width != static_cast<std::uint32_t>(info.width) ||
        a.info.canvas_height != static_cast<std::uint32_t>(info.height))
        fail(PXK_ERR_CORRUPT);
    // Frames are composed in order; the decoder keeps the canvas between them.
    std::uint8_t *canvas = nullptr;
    int timestamp = 0;
    for (int i = 0; i <= opt.index; ++i) {
        if (!WebPAnimDecoderHasMoreFrames(a.dec.get()) ||
            !WebPAnimDecoderGetNext(a.dec.get(), &canvas, &timestamp))
            fail(PXK_ERR_CORRUPT);
    }
    const auto w = static_cast<std::size_t>(info.width);
    const std::size_t stride = row_stride(info.width, info.bpp);
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t *src = canvas + static_cast<std::size_t>(y) * w * 4;
        std::uint8_t *dst = out + static_cast<std::size_t>(info.height - 1 - y) * stride;
        if (info.bpp == 32) {
            std::memcpy(dst, src, w * 4);
        } else {
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, src + 4 * x, 3);
        }
    }
}

void webp_info(Bytes f, const Options &opt, Info &info) {
    if (animated(f)) {
        anim_info(f, opt, info);
        return;
    }
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    const WebPBitstreamFeatures feat = features(f);
    info.bpp = feat.has_alpha ? 32 : 24;
    check_dimensions(feat.width, feat.height, info.bpp);
    info.width = (feat.width + opt.shrink - 1) / opt.shrink;
    info.height = (feat.height + opt.shrink - 1) / opt.shrink;
}

void webp_pixels(Bytes f, const Options &opt, const Info &info, Pixels out) {
    if (animated(f)) {
        anim_pixels(f, opt, info, out);
        return;
    }
    const WebPBitstreamFeatures feat = features(f);
    // The size may be scaled down (shrink); libwebp writes no more than
    // the buffer's size. The depth must be the header's.
    if ((feat.has_alpha ? 32 : 24) != info.bpp)
        fail(PXK_ERR_CORRUPT);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        fail(PXK_ERR_UNSUPPORTED);
    config.output.colorspace = info.bpp == 32 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data();
    config.output.u.RGBA.stride = static_cast<int>(row_stride(info.width, info.bpp));
    config.output.u.RGBA.size = out.size();
    config.options.flip = 1; // bottom row first
    if (info.width != feat.width || info.height != feat.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = info.width;
        config.options.scaled_height = info.height;
    }
    const VP8StatusCode rc = WebPDecode(f.data(), f.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (rc == VP8_STATUS_NOT_ENOUGH_DATA)
        fail(PXK_ERR_TRUNCATED);
    if (rc != VP8_STATUS_OK)
        fail(PXK_ERR_CORRUPT);
}

// The ICCP chunk of an extended file, through the demuxer.
void webp_colour(Bytes f, const Options &, ColourInfo &colour) {
    const WebPData data{f.data(), f.size()};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux || (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) == 0)
        return;
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &it)) {
        colour.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
}

int webp_count(Bytes f) {
    if (!animated(f))
        return 1;
    const WebPData data{f.data(), f.size()};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux)
        fail(PXK_ERR_CORRUPT);
    const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    if (frames < 1)
        fail(PXK_ERR_CORRUPT);
    return static_cast<int>(frames);
}

int file_writer(const std::uint8_t *data, std::size_t size, const WebPPicture *pic) {
    return std::fwrite(data, 1, size, static_cast<std::FILE *>(pic->custom_ptr)) == size ? 1 : 0;
}

struct PictureFree {
    void operator()(WebPPicture *p) const { WebPPictureFree(p); }
};

void webp_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    if (img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION)
        fail(PXK_ERR_TOO_LARGE);
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
        fail(PXK_ERR_UNSUPPORTED);
    config.quality = static_cast<float>(opt.quality > 0 ? opt.quality : 90);
    config.lossless = opt.lossless ? 1 : 0;
    config.exact = opt.lossless ? 1 : 0; // keep colour under transparent pixels
    // Lossy coding works on YUV: imported straight into it, the picture
    // skips an ARGB copy of itself and a second conversion pass. Lossless
    // coding works on ARGB.
    pic.use_argb = opt.lossless ? 1 : 0;
    pic.width = img.width;
    pic.height = img.height;
    std::unique_ptr<WebPPicture, PictureFree> own(&pic);
    // Import from the top row, walking up through the bottom-first buffer.
    const int stride = -static_cast<int>(img.stride);
    const std::uint8_t *top = img.row(0);
    const int ok =
        img.bpp == 32 ? WebPPictureImportBGRA(&pic, top, stride) : WebPPictureImportBGR(&pic, top, stride);
    if (!ok)
        fail(PXK_ERR_NOMEM);
    pic.writer = file_writer;
    pic.custom_ptr = out;
    if (!WebPEncode(&config, &pic))
        fail(pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? PXK_ERR_NOMEM
             : pic.error_code == VP8_ENC_ERROR_BAD_WRITE   ? PXK_ERR_WRITE
                                                           : PXK_ERR_UNSUPPORTED);
}

} // namespace

const Codec webp_codec = {webp_info, webp_pixels, webp_count, webp_write, webp_colour};

} // namespace pxk
