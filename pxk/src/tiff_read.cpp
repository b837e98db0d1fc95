// Reading the pixels: strips and tiles of the common layouts row by row,
// separate planes strip by strip, everything else through libtiff's RGBA
// reader in bands of whole strips or tiles.
#include "tiff_internal.h"

namespace pxk::tiff {
namespace {

// Separate planes in strips: each strip of each plane is decoded once
// (reading them a scanline at a time would restart a compressed strip for
// every row of every plane) and the samples are interleaved band by band,
// widened on the way where the file's samples are not whole bytes.
void read_planes(TIFF *t, const Page &p, const Info &info, std::size_t plane_line, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    std::uint32_t rps = p.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, p.height);
    const std::size_t sample = p.bps / 8;
    const std::size_t line = static_cast<std::size_t>(p.width) * p.spp * sample;
    std::vector<std::uint8_t> plane(plane_line * rps);
    std::vector<std::uint8_t> band(line * rps);
    std::vector<std::uint16_t> wide(p.width);
    for (std::uint32_t top = 0; top < p.height; top += rps) {
        const std::uint32_t rows = std::min(rps, p.height - top);
        const std::size_t want = plane_line * rows;
        for (std::uint16_t s = 0; s < p.spp; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, top, s), plane.data(),
                                                      static_cast<tmsize_t>(want));
            if (got < 0 || static_cast<std::size_t>(got) < want)
                fail(PXK_ERR_CORRUPT);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint8_t *src = plane.data() + r * plane_line;
                std::uint8_t *dst = band.data() + r * line + s * sample;
                if (p.file_bps == p.bps) {
                    for (std::uint32_t x = 0; x < p.width; ++x)
                        std::memcpy(dst + static_cast<std::size_t>(x) * p.spp * sample, src + x * sample,
                                    sample);
                } else if (sample == 1) {
                    unpack(src, plane_line, p.file_bps, p.width, 8, dst, p.spp);
                } else {
                    unpack(src, plane_line, p.file_bps, p.width, 16, wide.data(), 1);
                    for (std::uint32_t x = 0; x < p.width; ++x)
                        std::memcpy(dst + static_cast<std::size_t>(x) * p.spp * 2, &wide[x], 2);
                }
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t *row = band.data() + r * line;
            if (p.is_signed)
                unsign(p, row, static_cast<std::size_t>(p.width) * p.spp);
            convert_row(p, info, row, line, out + (p.height - 1 - (top + r)) * stride);
        }
    }
}

// Uncompressed strips whose rows are the output's rows as they lie in
// the file (grey and palette of 1, 4 or 8 bits) or are them with red and
// blue swapped (RGB and RGBA of 8 bits) are read from the open file
// straight into the output rows; bytes in memory are left to libtiff,
// which reads them in place.
bool rows_straight(TIFF *t, const MemFile &m, const Page &p) {
    std::uint16_t compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    if (m.mapped || TIFFIsTiled(t) || compression != COMPRESSION_NONE || fill != FILLORDER_MSB2LSB ||
        p.kind != Kind::plain || p.file_bps != p.bps || p.is_signed)
        return false;
    if (p.spp == 1)
        return p.bpp <= 8 && p.bps != 2;
    return p.bps == 8 && p.photometric == PHOTOMETRIC_RGB && (p.spp == 3 || p.spp == 4) &&
           p.planar == PLANARCONFIG_CONTIG;
}

// Where an uncompressed strip's rows lie in the file. A strip libtiff
// would refuse (no bytes, not within the file, fewer bytes than its rows)
// is refused alike.
std::uint64_t strip_offset(TIFF *t, const MemFile &m, tstrip_t strip, std::uint64_t want) {
    const std::uint64_t file_size = m.src->size();
    const tmsize_t full_strip = TIFFStripSize(t);
    const std::uint64_t offset = TIFFGetStrileOffset(t, strip);
    std::uint64_t count = TIFFGetStrileByteCount(t, strip);
    // libtiff's own bound on a strip's byte count
    if (count > (1u << 20) && full_strip > 0 && (count - 4096) / 10 > static_cast<std::uint64_t>(full_strip))
        count = static_cast<std::uint64_t>(full_strip) * 10 + 4096;
    if (count == 0 || count > file_size || offset > file_size - count || count < want)
        fail(PXK_ERR_CORRUPT);
    return offset;
}

// Grey and palette rows read with preadv into their places in the output
// (bottom row first), strips that follow each other in the file in one
// read. RGB(A) rows need their red and blue swapped: read a band that
// stays in cache at a time, then copied into the output blue first. A file
// that shrank since its size was taken ends the read as truncated.
void read_rows_straight(TIFF *t, const MemFile &m, const Page &p, const Info &info, std::size_t line,
                        std::uint32_t rps, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    if (line > stride)
        fail(PXK_ERR_CORRUPT);
    auto row_at = [&](std::uint32_t y) { return out + (p.height - 1 - y) * stride; };
    if (p.spp == 1) {
        std::vector<iovec> rows;
        std::uint64_t band_at = 0, band_bytes = 0;
        for (std::uint32_t top = 0; top < p.height; top += rps) {
            const std::uint32_t n = std::min(rps, p.height - top);
            const std::uint64_t want = static_cast<std::uint64_t>(line) * n;
            const std::uint64_t offset = strip_offset(t, m, TIFFComputeStrip(t, top, 0), want);
            if (band_bytes > 0 && band_at + band_bytes != offset) {
                m.src->read(band_at, rows);
                rows.clear();
                band_bytes = 0;
            }
            if (rows.empty())
                band_at = offset;
            for (std::uint32_t r = 0; r < n; ++r) {
                std::uint8_t *dst = row_at(top + r);
                std::memset(dst + line, 0, stride - line);
                rows.push_back({dst, line});
            }
            band_bytes += want;
        }
        if (!rows.empty())
            m.src->read(band_at, rows);
        return;
    }
    constexpr std::size_t kBand = 256 * 1024;
    const std::uint32_t band_rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kBand / line, 1, rps));
    std::vector<std::uint8_t> band(line * band_rows);
    for (std::uint32_t top = 0; top < p.height; top += rps) {
        const std::uint32_t n = std::min(rps, p.height - top);
        const std::uint64_t offset =
            strip_offset(t, m, TIFFComputeStrip(t, top, 0), static_cast<std::uint64_t>(line) * n);
        for (std::uint32_t r0 = 0; r0 < n; r0 += band_rows) {
            const std::uint32_t k = std::min(band_rows, n - r0);
            const iovec part{band.data(), line * k};
            m.src->read(offset + static_cast<std::uint64_t>(line) * r0, std::span<const iovec>(&part, 1));
            for (std::uint32_t r = 0; r < k; ++r) {
                std::uint8_t *dst = row_at(top + r0 + r);
                std::memset(dst + line, 0, stride - line);
                copy_swap_rb8(dst, band.data() + r * line, p.width, p.spp);
                if (p.associated && p.spp == 4)
                    for (std::size_t x = 0; x < p.width; ++x)
                        for (int c = 0; c < 3; ++c)
                            dst[4 * x + c] = unpremultiply<std::uint8_t>(dst[4 * x + c], dst[4 * x + 3], 255);
            }
        }
    }
}

void read_native(TIFF *t, const MemFile &m, const Page &p, const Info &info, std::uint8_t *out) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    const tmsize_t line = TIFFScanlineSize(t);
    if (line <= 0)
        fail(PXK_ERR_CORRUPT);
    const auto row_bytes = static_cast<std::size_t>(line);
    if (p.planar == PLANARCONFIG_SEPARATE && p.spp > 1) {
        std::memset(out, 0, stride * p.height);
        read_planes(t, p, info, row_bytes, out);
        return;
    }
    std::vector<std::uint8_t> wide;
    const std::size_t pixel_bytes =
        (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.bpp) + 7) / 8;
    if (!TIFFIsTiled(t)) {
        // Whole strips, each decoded in one call: libtiff hands a whole
        // strip to its codec at once (the fast path of its deflate
        // decoder), where scanline reads feed it a row at a time.
        std::uint32_t rps = p.height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::clamp<std::uint32_t>(rps, 1, p.height);
        if (rows_straight(t, m, p)) {
            read_rows_straight(t, m, p, info, row_bytes, rps, out);
            return;
        }
        if (read_deflate_strips(t, m, p, info, row_bytes, rps, out))
            return;
        std::vector<std::uint8_t> strip(row_bytes * rps);
        for (std::uint32_t top = 0; top < p.height; top += rps) {
            const std::uint32_t rows = std::min(rps, p.height - top);
            const std::size_t want = row_bytes * rows;
            const tmsize_t got = TIFFReadEncodedStrip(t, TIFFComputeStrip(t, top, 0), strip.data(),
                                                      static_cast<tmsize_t>(want));
            if (got < 0 || static_cast<std::size_t>(got) < want)
                fail(PXK_ERR_CORRUPT);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::uint8_t *dst = out + (p.height - 1 - (top + r)) * stride;
                // The row's padding is cleared first: the row writers
                // write its pixels (and some the file's padding bytes).
                std::memset(dst + pixel_bytes, 0, stride - pixel_bytes);
                emit_row(p, info, strip.data() + r * row_bytes, row_bytes, dst, wide);
            }
        }
        return;
    }
    // The layouts below write only pixels: the rest stays zero.
    std::memset(out, 0, stride * p.height);
    // Tiles: one row of tiles at a time is laid out as whole scanlines.
    // Tile widths are multiples of 16, so each tile's rows start on a byte
    // even at 1, 2 or 4 bits a sample.
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0 || tw % 16 != 0)
        fail(PXK_ERR_CORRUPT);
    const tmsize_t tile_row = TIFFTileRowSize(t);
    const tmsize_t tile_size = TIFFTileSize(t);
    if (tile_row <= 0 || tile_size <= 0 ||
        static_cast<std::uint64_t>(tile_row) * th > static_cast<std::uint64_t>(tile_size))
        fail(PXK_ERR_CORRUPT);
    // A tile may overhang the picture, but not by so much that a tiny file
    // could make us allocate a giant tile buffer.
    if (static_cast<std::uint64_t>(tile_size) >
        (1u << 20) + 4 * static_cast<std::uint64_t>(row_bytes) * p.height)
        fail(PXK_ERR_CORRUPT);
    const auto trow = static_cast<std::size_t>(tile_row);
    const std::uint32_t band_rows = std::min(th, p.height);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    std::vector<std::uint8_t> band(row_bytes * band_rows);
    for (std::uint32_t top = 0; top < p.height; top += th) {
        const std::uint32_t rows = std::min(th, p.height - top);
        std::size_t at = 0; // byte offset of this tile column within a scanline
        for (std::uint32_t left = 0; left < p.width; left += tw, at += trow) {
            if (TIFFReadEncodedTile(t, TIFFComputeTile(t, left, top, 0, 0), tile.data(), tile_size) < 0)
                fail(PXK_ERR_CORRUPT);
            const std::size_t n = std::min(trow, row_bytes - at);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + r * row_bytes + at, tile.data() + r * trow, n);
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            emit_row(p, info, band.data() + r * row_bytes, row_bytes,
                     out + (p.height - 1 - (top + r)) * stride, wide);
    }
}

struct RgbaCloser {
    void operator()(TIFFRGBAImage *img) const { TIFFRGBAImageEnd(img); }
};

// Rows of one call of libtiff's RGBA reader: whole strips or whole rows of
// tiles, since starting a band inside a strip makes the reader decode that
// strip again from its start, and old-style JPEG (compression 6), which
// cannot restart, then repeats strips or crashes inside libtiff; it is
// read as one whole image. Bands of other layouts are kept near 64 MiB.
std::uint32_t rgba_band(TIFF *t, const Page &p) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t row = std::uint64_t{4} * p.width;
    if (compression == COMPRESSION_OJPEG) {
        if (row * p.height > (std::uint64_t{1} << 30))
            fail(PXK_ERR_TOO_LARGE);
        return p.height;
    }
    std::uint32_t unit = p.height;
    if (TIFFIsTiled(t)) {
        if (!TIFFGetField(t, TIFFTAG_TILELENGTH, &unit))
            unit = p.height;
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    unit = std::clamp<std::uint32_t>(unit, 1, p.height);
    const std::uint64_t budget = std::uint64_t{64} << 20;
    const std::uint64_t units = std::max<std::uint64_t>(1, budget / (row * unit));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(p.height, units * unit));
}

// libtiff's RGBA reader, a band of whole strips or tiles at a time.
void read_rgba(TIFF *t, const Page &p, const Info &info, std::uint8_t *out) {
    char msg[1024];
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, t, 1, msg))
        fail(PXK_ERR_CORRUPT);
    const std::unique_ptr<TIFFRGBAImage, RgbaCloser> own(&img);
    img.req_orientation = ORIENTATION_TOPLEFT;
    const std::uint32_t band = rgba_band(t, p);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(p.width) * band);
    const std::size_t stride = row_stride(info.width, info.bpp);
    const int channels = info.bpp / 8;
    for (std::uint32_t top = 0; top < p.height; top += band) {
        const std::uint32_t rows = std::min(band, p.height - top);
        img.row_offset = static_cast<int>(top);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), p.width, rows))
            fail(PXK_ERR_CORRUPT);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t *src = raster.data() + static_cast<std::size_t>(r) * p.width;
            std::uint8_t *dst = out + (p.height - 1 - (top + r)) * stride;
            for (std::uint32_t x = 0; x < p.width; ++x, dst += channels) {
                const std::uint32_t v = src[x];
                dst[0] = static_cast<std::uint8_t>(TIFFGetB(v));
                dst[1] = static_cast<std::uint8_t>(TIFFGetG(v));
                dst[2] = static_cast<std::uint8_t>(TIFFGetR(v));
                if (channels == 4) {
                    // libtiff's raster holds colour premultiplied by alpha.
                    const unsigned a = TIFFGetA(v);
                    for (int c = 0; c < 3; ++c)
                        dst[c] = unpremultiply<std::uint8_t>(dst[c], a, 255);
                    dst[3] = static_cast<std::uint8_t>(a);
                }
            }
        }
    }
}

void pixels_from(const FileSource &src, bool map, const Options &opt, const Info &info, Pixels out) {
    MemFile m;
    reading(m, [&] {
        TiffPtr t = open_tiff(src, map, m);
        select_page(t.get(), m, opt.index);
        const Page p = describe(t.get(), opt.srgb);
        same_layout(info, p.width, p.height, p.bpp);
        // out is not zeroed (the codec fills its output): read_native clears
        // what its layouts leave, and read_rgba's out is cleared first.
        if (p.native) {
            read_native(t.get(), m, p, info, out.data());
        } else {
            std::memset(out.data(), 0, out.size());
            read_rgba(t.get(), p, info, out.data());
        }
    });
}

} // namespace

void tiff_pixels(Bytes f, const Options &opt, const Info &info, Pixels out) {
    const FileSource src(f, f.size(), -1);
    pixels_from(src, true, opt, info, out);
}

void tiff_pixels_direct(const FileSource &src, const Options &opt, const Info &info, Pixels out) {
    pixels_from(src, false, opt, info, out);
}

} // namespace pxk::tiff
