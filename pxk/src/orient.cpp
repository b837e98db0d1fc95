// Exif orientation for the readers that store pixels as the camera's
// sensor saw them: where each container keeps the value, how it turns the
// pixels, and the codecs that wrap JPEG, TIFF and PNG to apply it when the
// options say orient=auto. Without that option the wrapped codecs behave
// exactly as the plain ones.
//
// The containers are walked with bounded reads only; a damaged or missing
// Exif block means "as stored", never an error, since the picture itself
// may still be fine.
#include "orient.h"

#include <cstring>
#include <vector>

namespace pxk {
namespace {

struct Order {
    bool big;
    std::uint32_t u16(Bytes b, std::size_t at) const {
        if (at > b.size() || b.size() - at < 2)
            fail(PXK_ERR_TRUNCATED);
        return big ? static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]) : le16(b, at);
    }
    std::uint32_t u32(Bytes b, std::size_t at) const {
        if (at > b.size() || b.size() - at < 4)
            fail(PXK_ERR_TRUNCATED);
        return big ? (static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
                      static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3])
                   : le32(b, at);
    }
};

bool tiff_order(Bytes b, Order &o) {
    if (b.size() < 8)
        return false;
    if (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0)
        o.big = false;
    else if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)
        o.big = true;
    else
        return false;
    return true;
}

// Tag 274 of the directory at `ifd`, or 1.
int orientation_tag(Bytes b, const Order &o, std::size_t ifd) {
    const std::uint32_t n = o.u16(b, ifd);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (o.u16(b, e) != 274)
            continue;
        if (o.u16(b, e + 2) != 3 || o.u32(b, e + 4) < 1) // SHORT, count 1
            return 1;
        const std::uint32_t v = o.u16(b, e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
    return 1;
}

int tiff_directory_orientation(Bytes b, int index) {
    try {
        Order o{};
        if (!tiff_order(b, o))
            return 1;
        std::size_t ifd = o.u32(b, 4);
        // Each directory takes at least 6 bytes: a chain longer than the file
        // allows has a loop in it.
        for (int i = 0; i < index; ++i) {
            const std::uint32_t n = o.u16(b, ifd);
            ifd = o.u32(b, ifd + 2 + 12 * static_cast<std::size_t>(n));
            if (ifd == 0 || static_cast<std::size_t>(i) > b.size() / 6)
                return 1;
        }
        return orientation_tag(b, o, ifd);
    } catch (const Error &) {
        return 1;
    }
}

// ---- the codecs that apply it ----

template <const Codec &Inner, int (*Find)(Bytes, const Options &)>
void oriented_info(Bytes f, const Options &opt, Info &info) {
    Inner.read_info(f, opt, info);
    if (opt.orient && swaps_sides(Find(f, opt))) {
        std::swap(info.width, info.height);
        check_dimensions(info.width, info.height, info.bpp);
    }
}

template <const Codec &Inner, int (*Find)(Bytes, const Options &)>
void oriented_pixels(Bytes f, const Options &opt, const Info &info, Pixels out) {
    const int orientation = opt.orient ? Find(f, opt) : 1;
    if (orientation == 1) {
        Inner.read_pixels(f, opt, info, out);
        return;
    }
    // The inner reader decodes the picture as stored, into a buffer of its
    // own shape; turning it needs the whole picture anyway.
    Info stored = info;
    if (swaps_sides(orientation))
        std::swap(stored.width, stored.height);
    std::vector<std::uint8_t> tmp(row_stride(stored.width, stored.bpp) *
                                  static_cast<std::size_t>(stored.height));
    Inner.read_pixels(f, opt, stored, tmp);
    check_output(info, out);
    // The turn writes pixels only; the caller zeroed out unless Inner
    // fills its output, and then the padding is ours to clear.
    if (Inner.fills_output)
        std::memset(out.data(), 0, out.size());
    apply_orientation(tmp.data(), stored.width, stored.height, stored.bpp, orientation, out.data());
}

// Without orient=auto, the inner reader's header from the first bytes;
// with it, the Exif data may lie anywhere before the end, so the whole file.
template <const Codec &Inner>
void oriented_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.orient)
        throw NeedWholeFile{};
    Inner.read_info_direct(src, opt, info);
}

// The same for the pixels: with orient=auto the whole-file reader above.
template <const Codec &Inner>
void oriented_pixels_direct(const FileSource &src, const Options &opt, const Info &info, Pixels out) {
    if (opt.orient)
        throw NeedWholeFile{};
    Inner.read_pixels_direct(src, opt, info, out);
}

int find_jpeg(Bytes f, const Options &) {
    return jpeg_orientation(f);
}
int find_png(Bytes f, const Options &) {
    return png_orientation(f);
}
int find_tiff(Bytes f, const Options &opt) {
    return tiff_orientation(f, opt.index);
}

} // namespace

int exif_block_orientation(Bytes tiff) {
    return tiff_directory_orientation(tiff, 0);
}

int jpeg_orientation(Bytes f) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
        return 1;
    std::size_t p = 2;
    while (p + 4 <= f.size()) {
        if (f[p] != 0xFF)
            return 1;
        const std::uint8_t marker = f[p + 1];
        if (marker == 0xFF) { // fill byte
            ++p;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // image data: no more metadata before it
            return 1;
        const std::size_t len = static_cast<std::size_t>(f[p + 2] << 8 | f[p + 3]);
        if (len < 2 || f.size() - (p + 2) < len)
            return 1;
        if (marker == 0xE1 && len >= 8 && std::memcmp(f.data() + p + 4, "Exif\0\0", 6) == 0)
            return exif_block_orientation(f.subspan(p + 10, len - 8));
        p += 2 + len;
    }
    return 1;
}

int png_orientation(Bytes f) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (f.size() < 8 || std::memcmp(f.data(), sig, 8) != 0)
        return 1;
    std::size_t p = 8;
    while (f.size() - p >= 12) {
        const std::size_t len = static_cast<std::size_t>(f[p]) << 24 |
                                static_cast<std::size_t>(f[p + 1]) << 16 |
                                static_cast<std::size_t>(f[p + 2]) << 8 | f[p + 3];
        if (len > f.size() - p - 12)
            return 1;
        const Bytes type = f.subspan(p + 4, 4);
        if (std::memcmp(type.data(), "eXIf", 4) == 0) {
            Bytes exif = f.subspan(p + 8, len);
            // Some writers keep the "Exif\0\0" of the JPEG segment in front.
            if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
                exif = exif.subspan(6);
            return exif_block_orientation(exif);
        }
        if (std::memcmp(type.data(), "IEND", 4) == 0)
            return 1;
        p += 12 + len;
    }
    return 1;
}

int tiff_orientation(Bytes f, int index) {
    return tiff_directory_orientation(f, index);
}

void apply_orientation(const std::uint8_t *src, int sw, int sh, int bpp, int orientation, std::uint8_t *dst) {
    const bool swap = swaps_sides(orientation);
    const int dw = swap ? sh : sw, dh = swap ? sw : sh;
    const std::size_t sstride = row_stride(sw, bpp), dstride = row_stride(dw, bpp);
    const auto bytes = static_cast<std::size_t>(bpp / 8);
    for (int dy = 0; dy < dh; ++dy) {
        // Rows counted from the top; the buffers hold the bottom row first.
        std::uint8_t *drow = dst + static_cast<std::size_t>(dh - 1 - dy) * dstride;
        if (bpp < 8)
            std::memset(drow, 0, dstride);
        for (int dx = 0; dx < dw; ++dx) {
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2:
                sx = sw - 1 - dx;
                break;
            case 3:
                sx = sw - 1 - dx;
                sy = sh - 1 - dy;
                break;
            case 4:
                sy = sh - 1 - dy;
                break;
            case 5:
                sx = dy;
                sy = dx;
                break;
            case 6:
                sx = dy;
                sy = sh - 1 - dx;
                break;
            case 7:
                sx = sw - 1 - dy;
                sy = sh - 1 - dx;
                break;
            case 8:
                sx = sw - 1 - dy;
                sy = dx;
                break;
            default:
                break;
            }
            const std::uint8_t *srow = src + static_cast<std::size_t>(sh - 1 - sy) * sstride;
            if (bpp < 8)
                put_index(drow, dx, bpp, get_index(srow, sx, bpp));
            else
                std::memcpy(drow + static_cast<std::size_t>(dx) * bytes,
                            srow + static_cast<std::size_t>(sx) * bytes, bytes);
        }
    }
}

const Codec jpeg_oriented_codec = {oriented_info<jpeg_codec, find_jpeg>,
                                   oriented_pixels<jpeg_codec, find_jpeg>,
                                   jpeg_codec.count,
                                   jpeg_codec.write,
                                   jpeg_codec.read_colour,
                                   oriented_info_direct<jpeg_codec>,
                                   oriented_pixels_direct<jpeg_codec>,
                                   jpeg_codec.fills_output};
const Codec png_oriented_codec = {oriented_info<png_codec, find_png>,
                                  oriented_pixels<png_codec, find_png>,
                                  png_codec.count,
                                  png_codec.write,
                                  png_codec.read_colour,
                                  oriented_info_direct<png_codec>,
                                  oriented_pixels_direct<png_codec>,
                                  png_codec.fills_output};
const Codec tiff_oriented_codec = {oriented_info<tiff_codec, find_tiff>,
                                   oriented_pixels<tiff_codec, find_tiff>,
                                   tiff_codec.count,
                                   tiff_codec.write,
                                   tiff_codec.read_colour,
                                   oriented_info_direct<tiff_codec>,
                                   oriented_pixels_direct<tiff_codec>,
                                   tiff_codec.fills_output};

} // namespace pxk
