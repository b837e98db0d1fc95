// WebP through libwebp: still pictures, lossy or lossless, read as 24 bpp
// or, with alpha, 32 bpp. Writes 24 and 32 bpp, lossy with the quality of
// the options (default 90) or lossless with lossless=yes. Animated files
// are not supported. With shrink=2, 4 or 8 libwebp's scaled decode gives
// the picture at that fraction of its size (each side rounded up).
#include "private.h"

#include <webp/decode.h>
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
    if (feat.has_animation)
        fail(PXK_ERR_UNSUPPORTED);
    return feat;
}

void webp_info(Bytes f, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    const WebPBitstreamFeatures feat = features(f);
    info.bpp = feat.has_alpha ? 32 : 24;
    check_dimensions(feat.width, feat.height, info.bpp);
    info.width = (feat.width + opt.shrink - 1) / opt.shrink;
    info.height = (feat.height + opt.shrink - 1) / opt.shrink;
}

void webp_pixels(Bytes f, const Options &, const Info &info, Pixels out) {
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

int webp_count(Bytes f) {
    features(f);
    return 1;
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
    pic.use_argb = 1;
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

const Codec webp_codec = {webp_info, webp_pixels, webp_count, webp_write};

} // namespace pxk
