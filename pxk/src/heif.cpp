// HEIF (HEIC) and AVIF through libheif.
//
// Both types read any file libheif reads: HEVC pictures (libde265) and AV1
// pictures (dav1d or aom), 8 bits a channel as 24 bpp, or 32 with alpha;
// 10 and 12 bits as 48 or 64 bpp, each sample scaled to the full 16 bits.
// index=0, the default, is the file's primary image; 1, 2, ... are its
// other top-level images in the order the file lists them, and the page
// count is the number of top-level images.
//
// Premultiplied alpha is divided back out, as our layout is straight.
//
// Orientation: a HEIF file turns and mirrors its pictures with irot and
// imir properties, and crops them with clap. Without orient=auto the
// pixels come as coded (none of these applied), as for every other type;
// with it libheif applies them, and, for a file without irot or imir, the
// orientation of its Exif block is applied instead (what exiftool writes).
//
// Writes 24, 32, 48 and 64 bpp: HEVC (x265) for HEIF, AV1 (aom) for AVIF,
// quality=N (default 90) or lossless=yes (full-resolution chroma and RGB
// coded as is, so 8-bit pictures come back exactly); 48 and 64 bpp are
// coded with 10 bits a channel in HEIF and 12 in AVIF.
#include "heif_boxes.h"
#include "orient.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pxk {
namespace {

// Compressed pictures can be very small for their size, but not without
// bound: a picture of more pixels than this many per byte of file is taken
// for a hostile header before anything is allocated for it.
constexpr std::uint64_t kMaxPixelsPerByte = 1u << 16;

struct ContextFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct EncoderFree {
    void operator()(heif_encoder *e) const { heif_encoder_release(e); }
};
struct DecodingOptionsFree {
    void operator()(heif_decoding_options *o) const { heif_decoding_options_free(o); }
};
struct EncodingOptionsFree {
    void operator()(heif_encoding_options *o) const { heif_encoding_options_free(o); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx *n) const { heif_nclx_color_profile_free(n); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;

[[noreturn]] void fail_heif(const heif_error &e) {
    if (e.subcode == heif_suberror_Security_limit_exceeded)
        fail(PXK_ERR_TOO_LARGE);
    switch (e.code) {
    case heif_error_Memory_allocation_error:
        fail(PXK_ERR_NOMEM);
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
        fail(PXK_ERR_UNSUPPORTED);
    case heif_error_Invalid_input:
        fail(e.subcode == heif_suberror_End_of_data ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
    default:
        fail(PXK_ERR_CORRUPT);
    }
}

void check(const heif_error &e) {
    if (e.code != heif_error_Ok)
        fail_heif(e);
}

// libheif registers its plugins once per heif_init; keep one reference for
// the life of the library.
void ensure_init() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

std::uint32_t be32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// An ISO base media file starts with its ftyp box; one whose top-level
// boxes claim more bytes than the file has was cut short (libheif would
// call it corrupt, or not find its meta box at all).
void check_signature(Bytes f) {
    if (f.size() < 16 || std::memcmp(f.data() + 4, "ftyp", 4) != 0)
        fail(PXK_ERR_NOT_TYPE);
    std::size_t p = 0;
    while (f.size() - p >= 8) {
        std::uint64_t size = be32(f, p);
        if (size == 1 && f.size() - p >= 16)
            size = static_cast<std::uint64_t>(be32(f, p + 8)) << 32 | be32(f, p + 12);
        else if (size == 0)
            return;
        if (size < 8)
            return; // not a box: libheif judges
        if (size > f.size() - p)
            fail(PXK_ERR_TRUNCATED);
        p += static_cast<std::size_t>(size);
    }
}

// What ipma links to item id (its own irot, imir, ispe, decoder
// configuration); an item the boxes do not list has none of them.
HeifItem item_of(const std::vector<HeifItem> &items, heif_item_id id) {
    for (const HeifItem &item : items)
        if (item.id == id)
            return item;
    return HeifItem{};
}

// The Exif orientation of an image, 1 without one. A HEIF Exif item starts
// with the offset of the TIFF header from the end of that field.
int exif_orientation(heif_image_handle *h) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &id, 1) < 1)
        return 1;
    const std::size_t size = heif_image_handle_get_metadata_size(h, id);
    if (size < 4 || size > (64u << 20))
        return 1;
    std::vector<std::uint8_t> exif(size);
    if (heif_image_handle_get_metadata(h, id, exif.data()).code != heif_error_Ok)
        return 1;
    const Bytes b(exif);
    const std::size_t offset = be32(b, 0);
    if (offset > size - 4)
        return 1;
    return exif_block_orientation(b.subspan(4 + offset));
}

struct Opened {
    ContextPtr ctx;
    HandlePtr handle;
    int exif_turn = 1; // orientation still to apply after decoding
    bool apply_transforms = false;
};

Opened open_image(Bytes f, const Options &opt, Info &info) {
    ensure_init();
    check_signature(f);
    Opened o;
    o.ctx.reset(heif_context_alloc());
    if (!o.ctx)
        fail(PXK_ERR_NOMEM);
    heif_context_set_maximum_image_size_limit(o.ctx.get(), PXK_MAX_DIMENSION);
    check(heif_context_read_from_memory_without_copy(o.ctx.get(), f.data(), f.size(), nullptr));
    const int n = heif_context_get_number_of_top_level_images(o.ctx.get());
    if (n < 1)
        fail(PXK_ERR_CORRUPT);
    if (opt.index >= n)
        fail(PXK_ERR_INDEX);
    heif_item_id primary = 0;
    check(heif_context_get_primary_image_ID(o.ctx.get(), &primary));
    heif_item_id id = primary;
    if (opt.index > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        heif_context_get_list_of_top_level_image_IDs(o.ctx.get(), ids.data(), n);
        int k = 0;
        for (const heif_item_id i : ids) {
            if (i != primary && ++k == opt.index)
                id = i;
        }
        if (id == primary)
            fail(PXK_ERR_INDEX);
    }
    // A decoder configuration declaring a picture far larger than the
    // item's ispe would have the decoder allocate for that size (libde265
    // takes gigabytes from a 1 KiB file): refused before any decode. Every
    // item counts, as tiles and alpha planes are decoded with the image.
    const std::vector<HeifItem> items = heif_items(f);
    for (const HeifItem &item : items)
        if (!coded_size_fits(item))
            fail(PXK_ERR_CORRUPT);
    const HeifItem own = item_of(items, id);
    // A derived image (a grid) is decoded into a canvas of the size its own
    // descriptor states, which libheif holds only to its limit: 65535 a
    // side let a 1 KiB file with a 9x6 ispe take 12 GB. No canvas, tile or
    // decoded picture of an honest file is larger than the largest ispe or
    // coded size it declares, rounded up to a coding block.
    std::uint32_t largest = 1;
    for (const HeifItem &item : items)
        largest = std::max({largest, item.ispe_w, item.ispe_h, item.coded_w, item.coded_h});
    const std::uint32_t limit = (largest + 127) / 128 * 128 + 1;
    if (!items.empty() && limit < PXK_MAX_DIMENSION)
        heif_context_set_maximum_image_size_limit(o.ctx.get(), static_cast<int>(limit));
    heif_image_handle *h = nullptr;
    check(heif_context_get_image_handle(o.ctx.get(), id, &h));
    o.handle.reset(h);
    const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(h);
    if (bits < 1 || bits > 16)
        fail(PXK_ERR_UNSUPPORTED);
    info.bpp = bits > 8 ? (alpha ? 64 : 48) : (alpha ? 32 : 24);
    o.apply_transforms = opt.orient;
    int w = heif_image_handle_get_ispe_width(h), hh = heif_image_handle_get_ispe_height(h);
    if (opt.orient) {
        w = heif_image_handle_get_width(h);
        hh = heif_image_handle_get_height(h);
        if (!own.turned)
            o.exif_turn = exif_orientation(h);
    } else if (own.quarter && w != hh && w == heif_image_handle_get_width(h) &&
               hh == heif_image_handle_get_height(h)) {
        // The ispe of a quarter-turned picture must be the coded size, the
        // turned one's sides swapped; libheif 1.15 writes the turned size
        // there. The coded picture is then the other way round.
        std::swap(w, hh);
    }
    check_dimensions(w, hh, info.bpp);
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(hh) > kMaxPixelsPerByte * f.size())
        fail(PXK_ERR_TRUNCATED);
    info.width = swaps_sides(o.exif_turn) ? hh : w;
    info.height = swaps_sides(o.exif_turn) ? w : hh;
    return o;
}

// Our layout has straight alpha; libheif hands premultiplied pictures over
// as stored. n pixels of blue, green, red, alpha (rows need no padding at
// 32 and 64 bpp).
void unpremultiply(std::uint8_t *p, std::size_t n, bool deep) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!deep) {
            std::uint8_t *q = p + 4 * i;
            const unsigned a = q[3];
            if (a == 0 || a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>(std::min(255u, (q[c] * 255u + a / 2) / a));
            continue;
        }
        std::uint16_t v[4];
        std::memcpy(v, p + 8 * i, 8);
        const std::uint32_t a = v[3];
        if (a == 0 || a == 65535)
            continue;
        for (int c = 0; c < 3; ++c)
            v[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535u, (v[c] * 65535u + a / 2) / a));
        std::memcpy(p + 8 * i, v, 8);
    }
}

void heif_info(Bytes f, const Options &opt, Info &info) {
    open_image(f, opt, info);
}

void heif_pixels(Bytes f, const Options &opt, const Info &expected, Pixels pixels) {
    Info info;
    Opened o = open_image(f, opt, info);
    same_layout(expected, info.width, info.height, info.bpp);
    check_output(info, pixels);
    std::uint8_t *out = pixels.data();
    const bool alpha = info.bpp == 32 || info.bpp == 64;
    const bool deep = info.bpp >= 48;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, DecodingOptionsFree> dopt(heif_decoding_options_alloc());
    if (!dopt)
        fail(PXK_ERR_NOMEM);
    dopt->ignore_transformations = o.apply_transforms ? 0 : 1;
    heif_image *raw = nullptr;
    check(heif_decode_image(o.handle.get(), &raw, heif_colorspace_RGB, chroma, dopt.get()));
    std::unique_ptr<heif_image, ImageFree> img(raw);
    const int sw = swaps_sides(o.exif_turn) ? info.height : info.width;
    const int sh = swaps_sides(o.exif_turn) ? info.width : info.height;
    if (heif_image_get_width(raw, heif_channel_interleaved) != sw ||
        heif_image_get_height(raw, heif_channel_interleaved) != sh)
        fail(PXK_ERR_CORRUPT);
    int plane_stride = 0;
    const std::uint8_t *plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &plane_stride);
    if (plane == nullptr || plane_stride < 1)
        fail(PXK_ERR_CORRUPT);
    const int range = heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved);
    const unsigned max = deep ? (range >= 1 && range <= 16 ? (1u << range) - 1 : 65535u) : 255u;
    const int channels = alpha ? 4 : 3;
    const std::size_t stride = row_stride(sw, info.bpp);
    std::vector<std::uint8_t> turned;
    std::uint8_t *dst = out;
    if (o.exif_turn != 1) {
        turned.assign(stride * static_cast<std::size_t>(sh), 0);
        dst = turned.data();
    }
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t *src =
            plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane_stride);
        std::uint8_t *row = dst + static_cast<std::size_t>(sh - 1 - y) * stride;
        if (!deep) {
            std::memcpy(row, src, static_cast<std::size_t>(sw) * static_cast<std::size_t>(channels));
            swap_rb8(row, static_cast<std::size_t>(sw), channels);
            continue;
        }
        const auto samples = static_cast<std::size_t>(sw) * static_cast<std::size_t>(channels);
        for (std::size_t x = 0; x < samples; ++x) {
            unsigned v = static_cast<unsigned>(src[2 * x] | (src[2 * x + 1] << 8));
            if (v > max)
                v = max;
            const auto s = static_cast<std::uint16_t>(max == 65535u ? v : (v * 65535u + max / 2) / max);
            std::memcpy(row + 2 * x, &s, 2);
        }
        swap_rb16(row, static_cast<std::size_t>(sw), channels);
    }
    if (alpha && heif_image_handle_is_premultiplied_alpha(o.handle.get()) != 0)
        unpremultiply(dst, static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh), deep);
    if (o.exif_turn != 1)
        apply_orientation(turned.data(), sw, sh, info.bpp, o.exif_turn, out);
}

// The image's colr box: an ICC profile, or nclx code points.
void heif_colour(Bytes f, const Options &opt, ColourInfo &colour) {
    try {
        Info info;
        const Opened o = open_image(f, opt, info);
        heif_image_handle *h = o.handle.get();
        switch (heif_image_handle_get_color_profile_type(h)) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            const std::size_t n = heif_image_handle_get_raw_color_profile_size(h);
            if (n == 0 || n > (64u << 20))
                break;
            colour.icc.resize(n);
            if (heif_image_handle_get_raw_color_profile(h, colour.icc.data()).code != heif_error_Ok)
                colour.icc.clear();
            break;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx *nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx != nullptr) {
                colour.primaries = nclx->color_primaries;
                colour.transfer = nclx->transfer_characteristics;
            }
            heif_nclx_color_profile_free(nclx);
            break;
        }
        default:
            break;
        }
    } catch (const Error &) {
        // the header call read the image; a colr box it cannot give is none
    }
}

int heif_count(Bytes f) {
    ensure_init();
    check_signature(f);
    ContextPtr ctx(heif_context_alloc());
    if (!ctx)
        fail(PXK_ERR_NOMEM);
    heif_context_set_maximum_image_size_limit(ctx.get(), PXK_MAX_DIMENSION);
    check(heif_context_read_from_memory_without_copy(ctx.get(), f.data(), f.size(), nullptr));
    return heif_context_get_number_of_top_level_images(ctx.get());
}

// ---- writing ----

heif_error file_write(heif_context *, const void *data, size_t size, void *user) {
    auto *out = static_cast<std::FILE *>(user);
    if (size != 0 && std::fwrite(data, 1, size, out) != size)
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

void write_with(heif_compression_format format, std::FILE *out, const Options &opt, const ImageView &img) {
    ensure_init();
    ContextPtr ctx(heif_context_alloc());
    if (!ctx)
        fail(PXK_ERR_NOMEM);
    heif_encoder *raw_enc = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), format, &raw_enc).code != heif_error_Ok)
        fail(PXK_ERR_UNSUPPORTED); // this libheif has no encoder for it
    std::unique_ptr<heif_encoder, EncoderFree> enc(raw_enc);
    const bool alpha = img.bpp == 32 || img.bpp == 64;
    const bool deep = img.bpp >= 48;
    // Deep pictures: HEVC's common Main 10 profile; aom (3.6) is reliable at
    // 12 bits with full-resolution chroma and asserts at 10.
    const bool av1 = format == heif_compression_AV1;
    const int bits = !deep ? 8 : av1 ? 12 : 10;
    const unsigned top = (1u << bits) - 1;
    const int channels = alpha ? 4 : 3;
    // Sample c (red, green, blue, alpha) of pixel x of row y, at `bits`.
    auto sample = [&](const std::uint8_t *row, int x, int c) -> unsigned {
        static constexpr int kOrder[4] = {2, 1, 0, 3}; // ours: blue, green, red, alpha
        const std::size_t at = static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                               static_cast<std::size_t>(kOrder[c]);
        if (!deep)
            return row[at];
        std::uint16_t v = 0;
        std::memcpy(&v, row + 2 * at, 2);
        return (v * top + 32767u) / 65535u;
    };
    auto store = [&](std::uint8_t *p, std::size_t x, unsigned v) {
        if (deep) {
            p[2 * x] = static_cast<std::uint8_t>(v);
            p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            p[x] = static_cast<std::uint8_t>(v);
        }
    };
    heif_image *raw_img = nullptr;
    if (opt.lossless) {
        // Lossless keeps the samples themselves: the planes go to the
        // encoder as they are, green in the luma plane (the identity matrix,
        // "GBR"), at full resolution, so no colour conversion rounds them.
        check(heif_image_create(img.width, img.height, heif_colorspace_YCbCr, heif_chroma_444, &raw_img));
    } else {
        const heif_chroma chroma =
            deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        check(heif_image_create(img.width, img.height, heif_colorspace_RGB, chroma, &raw_img));
    }
    std::unique_ptr<heif_image, ImageFree> himg(raw_img);
    if (opt.lossless) {
        static constexpr heif_channel kPlanes[4] = {heif_channel_Cr, heif_channel_Y, heif_channel_Cb,
                                                    heif_channel_Alpha}; // red, green, blue, alpha
        for (int c = 0; c < channels; ++c) {
            check(heif_image_add_plane(raw_img, kPlanes[c], img.width, img.height, bits));
            int plane_stride = 0;
            std::uint8_t *plane = heif_image_get_plane(raw_img, kPlanes[c], &plane_stride);
            if (plane == nullptr)
                fail(PXK_ERR_NOMEM);
            for (int y = 0; y < img.height; ++y) {
                std::uint8_t *dst =
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane_stride);
                const std::uint8_t *src = img.row(y);
                for (int x = 0; x < img.width; ++x)
                    store(dst, static_cast<std::size_t>(x), sample(src, x, c));
            }
        }
    } else {
        check(heif_image_add_plane(raw_img, heif_channel_interleaved, img.width, img.height, bits));
        int plane_stride = 0;
        std::uint8_t *plane = heif_image_get_plane(raw_img, heif_channel_interleaved, &plane_stride);
        if (plane == nullptr)
            fail(PXK_ERR_NOMEM);
        for (int y = 0; y < img.height; ++y) {
            std::uint8_t *dst = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane_stride);
            const std::uint8_t *src = img.row(y);
            for (int x = 0; x < img.width; ++x)
                for (int c = 0; c < channels; ++c)
                    store(dst,
                          static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                              static_cast<std::size_t>(c),
                          sample(src, x, c));
        }
    }
    std::unique_ptr<heif_encoding_options, EncodingOptionsFree> eopt(heif_encoding_options_alloc());
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(heif_nclx_color_profile_alloc());
    if (!eopt || !nclx)
        fail(PXK_ERR_NOMEM);
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->full_range_flag = 1;
    if (opt.lossless) {
        check(heif_encoder_set_lossless(enc.get(), 1));
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        check(heif_image_set_nclx_color_profile(raw_img, nclx.get()));
        heif_encoder_set_parameter_string(enc.get(), "chroma", "444");
    } else {
        if (av1 && deep)
            heif_encoder_set_parameter_string(enc.get(), "chroma", "444");
        check(heif_encoder_set_lossy_quality(enc.get(), opt.quality > 0 ? opt.quality : 90));
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    }
    eopt->output_nclx_profile = nclx.get();
    check(heif_context_encode_image(ctx.get(), raw_img, enc.get(), eopt.get(), nullptr));
    heif_writer writer{1, file_write};
    const heif_error e = heif_context_write(ctx.get(), &writer, out);
    if (e.code != heif_error_Ok)
        fail(e.subcode == heif_suberror_Cannot_write_output_data ? PXK_ERR_WRITE : PXK_ERR_CORRUPT);
}

void heif_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    write_with(heif_compression_HEVC, out, opt, img);
}

void avif_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    write_with(heif_compression_AV1, out, opt, img);
}

} // namespace

const Codec heif_codec = {heif_info, heif_pixels, heif_count, heif_write, heif_colour};
const Codec avif_codec = {heif_info, heif_pixels, heif_count, avif_write, heif_colour};

} // namespace pxk
