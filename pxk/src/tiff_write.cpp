// Writing a TIFF to the stdio stream of the handle: 1, 4 and 8 bpp with a
// palette, 24, 32, 48 and 64 bpp, in strips, with the compression of the
// options.
#include "tiff_internal.h"

namespace pxk::tiff {
namespace {

tsize_t file_read(thandle_t h, tdata_t buf, tsize_t n) {
    return static_cast<tsize_t>(std::fread(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE *>(h)));
}
tsize_t file_write(thandle_t h, tdata_t buf, tsize_t n) {
    return static_cast<tsize_t>(
        std::fwrite(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE *>(h)));
}
toff_t file_seek(thandle_t h, toff_t off, int whence) {
    auto *f = static_cast<std::FILE *>(h);
    if (fseeko(f, static_cast<off_t>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}
int file_close(thandle_t) {
    return 0;
} // the handle owns the stream
toff_t file_size(thandle_t h) {
    auto *f = static_cast<std::FILE *>(h);
    const off_t here = ftello(f);
    fseeko(f, 0, SEEK_END);
    const off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return static_cast<toff_t>(end);
}
int no_map(thandle_t, tdata_t *, toff_t *) {
    return 0;
}

std::uint16_t compression_of(const Options &opt, int bpp) {
    if (opt.compression.empty() || opt.compression == "none")
        return COMPRESSION_NONE;
    if (opt.compression == "lzw")
        return COMPRESSION_LZW;
    if (opt.compression == "deflate")
        return COMPRESSION_ADOBE_DEFLATE;
    if (opt.compression == "packbits")
        return COMPRESSION_PACKBITS;
    if (bpp != 8 && bpp != 24) // JPEG in TIFF: 8-bit grey or colour only
        fail(PXK_ERR_UNSUPPORTED);
    return COMPRESSION_JPEG;
}

// Strips of 256 KiB to 512 KiB (the rows that first reach 256 KiB), or
// the whole picture when it is smaller: large enough that the strip tables
// stay short and Deflate and LZW see long runs, small enough that a reader
// decoding strip by strip keeps its buffer in the cache. A row longer than
// that is a strip of its own. JPEG needs a multiple of 8 rows (its block
// height; we write no subsampled colour) except in the last strip, which
// can make a strip of very wide rows larger.
std::uint32_t rows_per_strip(std::size_t line, int height, std::uint16_t compression) {
    constexpr std::size_t kTarget = 256 * 1024;
    std::size_t rows = std::max<std::size_t>(1, (kTarget + line - 1) / line);
    if (compression == COMPRESSION_JPEG)
        rows = (rows + 7) / 8 * 8;
    return static_cast<std::uint32_t>(std::min<std::size_t>(rows, static_cast<std::size_t>(height)));
}

} // namespace

void tiff_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    const std::uint16_t compression = compression_of(opt, img.bpp);
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o)
        fail(PXK_ERR_NOMEM);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), quiet, nullptr);
    TiffPtr t(TIFFClientOpenExt("pxk", "w", out, file_read, file_write, file_seek, file_close, file_size,
                                no_map, mem_unmap, o.get()));
    if (!t)
        fail(PXK_ERR_WRITE);
    TIFF *tif = t.get();
    const auto w = static_cast<std::size_t>(img.width);
    // JPEG in TIFF cannot hold palette indices: such pictures go as colour,
    // or as grey when the palette is grey.
    const bool grey = img.bpp == 8 && compression == COMPRESSION_JPEG && palette_is_grey(*img.palette, 256);
    const bool expand = img.bpp == 8 && compression == COMPRESSION_JPEG && !grey;
    const bool palette = img.bpp <= 8 && compression != COMPRESSION_JPEG;
    std::uint16_t spp = 1, bps = 8;
    switch (img.bpp) {
    case 1:
    case 4:
    case 8:
        bps = static_cast<std::uint16_t>(img.bpp);
        spp = expand ? 3 : 1;
        if (expand || grey)
            bps = 8;
        break;
    case 24:
        spp = 3;
        break;
    case 32:
        spp = 4;
        break;
    case 48:
        spp = 3;
        bps = 16;
        break;
    case 64:
        spp = 4;
        bps = 16;
        break;
    default:
        fail(PXK_ERR_UNSUPPORTED);
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 palette ? PHOTOMETRIC_PALETTE
                 : grey  ? PHOTOMETRIC_MINISBLACK
                         : PHOTOMETRIC_RGB);
    if (spp == 4) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Differencing neighbours first is what makes LZW and Deflate pay off
    // on photographs and gradients.
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) && !palette)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, opt.quality > 0 ? opt.quality : 90);
    std::vector<std::uint16_t> map(std::size_t{3} * 256);
    if (palette) {
        const int n = 1 << img.bpp;
        for (int i = 0; i < n; ++i) {
            map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(img.palette->entries[i].red * 257);
            map[256 + static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(img.palette->entries[i].green * 257);
            map[512 + static_cast<std::size_t>(i)] =
                static_cast<std::uint16_t>(img.palette->entries[i].blue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    const std::size_t line = static_cast<std::size_t>(TIFFScanlineSize(tif));
    const std::uint32_t rps = rows_per_strip(line, img.height, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    std::vector<std::uint8_t> strip(std::max(line, img.stride) * rps);
    for (int top = 0; top < img.height; top += static_cast<int>(rps)) {
        const int rows = std::min(static_cast<int>(rps), img.height - top);
        for (int k = 0; k < rows; ++k) {
            const std::uint8_t *src = img.row(top + k);
            std::uint8_t *r = strip.data() + static_cast<std::size_t>(k) * line;
            if (palette) {
                std::memcpy(r, src, line);
            } else if (grey) {
                for (std::size_t x = 0; x < w; ++x)
                    r[x] = img.palette->entries[src[x]].red;
            } else if (expand) {
                for (std::size_t x = 0; x < w; ++x)
                    std::memcpy(r + 3 * x, &img.palette->entries[src[x]], 3);
            } else if (bps == 8) {
                copy_swap_rb8(r, src, w, spp);
            } else {
                std::memcpy(r, src, w * spp * 2);
                swap_rb16(r, w, spp);
            }
        }
        const auto index = static_cast<std::uint32_t>(top) / rps;
        if (TIFFWriteEncodedStrip(tif, index, strip.data(),
                                  static_cast<tmsize_t>(line * static_cast<std::size_t>(rows))) < 0)
            fail(PXK_ERR_WRITE);
    }
    if (!TIFFWriteDirectory(tif))
        fail(PXK_ERR_WRITE);
}

} // namespace pxk::tiff
