// Fuzz target for the writers: the input chooses a type, a depth, a size,
// options, a palette and pixels; the picture is written to a temporary
// file and read back. Lossless types must give back the same pixels (the
// palette types the same indices and colours), else the target traps.
#include "private.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Closer {
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

constexpr std::array<int, 7> kDepths = {1, 4, 8, 24, 32, 48, 64};
constexpr std::array<unsigned, 7> kWriteBits = {PXK_WRITE_1,  PXK_WRITE_4,  PXK_WRITE_8, PXK_WRITE_24,
                                                PXK_WRITE_32, PXK_WRITE_48, PXK_WRITE_64};
const char *const kCompressions[] = {"", "none", "lzw", "deflate", "packbits", "jpeg"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 5)
        return 0;
    const auto types = pxk::filetypes();
    const pxk::FileType &ft = types[data[0] % types.size()];
    const std::size_t d = data[1] % kDepths.size();
    if ((ft.info.flags & kWriteBits[d]) == 0)
        return 0;
    const int bpp = kDepths[d];
    const int width = 1 + data[2] % 48, height = 1 + data[3] % 48;
    pxk::Options opt;
    opt.compression = kCompressions[data[4] % std::size(kCompressions)];
    opt.quality = 1 + data[4] % 100;
    opt.level = data[4] % 10;
    opt.lossless = (data[4] & 0x80) != 0;
    std::size_t at = 5;
    Palette pal{};
    if (bpp <= 8) {
        const std::size_t n = std::min<std::size_t>(sizeof pal, size - at);
        std::memcpy(&pal, data + at, n);
        at += n;
    }
    const std::size_t stride = pxk::row_stride(width, bpp);
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height), 0);
    const std::size_t used = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;
    for (int y = 0; y < height && at < size; ++y) {
        const std::size_t n = std::min(used, size - at);
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * stride, data + at, n);
        at += n;
        // Bits past the last pixel are padding, which no reader gives back.
        if (const int spare = static_cast<int>(used * 8) - width * bpp; spare > 0)
            pixels[static_cast<std::size_t>(y) * stride + used - 1] &=
                static_cast<std::uint8_t>(0xFF << spare);
    }
    const pxk::ImageView img{width, height, bpp, &pal, pixels.data(), stride};

    std::unique_ptr<std::FILE, Closer> f(std::tmpfile());
    if (!f)
        return 0;
    const std::string name = std::string("fuzz.") + std::string(ft.info.extensions).substr(0, 3);
    try {
        ft.codec->write(f.get(), name.c_str(), opt, img);
    } catch (const pxk::Error &e) {
        // Only a combination the type cannot write may fail (JPEG in TIFF
        // for deep pictures).
        if (e.code != PXK_ERR_UNSUPPORTED)
            __builtin_trap();
        return 0;
    }
    // libtiff leaves the position where it last wrote, not at the end.
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        __builtin_trap();
    std::vector<std::uint8_t> file(static_cast<std::size_t>(std::ftell(f.get())));
    std::rewind(f.get());
    if (std::fread(file.data(), 1, file.size(), f.get()) != file.size())
        __builtin_trap();

    pxk::Info info;
    std::vector<std::uint8_t> back;
    try {
        const pxk::Options none;
        ft.codec->read_info(file, none, info);
        back.assign(pxk::row_stride(info.width, info.bpp) * static_cast<std::size_t>(info.height), 0);
        ft.codec->read_pixels(file, none, info, back);
    } catch (const pxk::Error &) {
        __builtin_trap(); // what we wrote we must read
    }
    if (info.width != width || info.height != height)
        __builtin_trap();
    const std::string type = ft.info.shortname;
    // TGA and PAM write grey palettes as levels, so only colour comes back
    // byte for byte; HEIF and AVIF keep 8-bit samples exactly when lossless.
    const bool exact = type == "BMP" || type == "PNG" || type == "GIF" ||
                       (type == "TIFF" && opt.compression != "jpeg") || (type == "PNM" && bpp >= 24) ||
                       ((type == "TGA" || type == "PAM") && bpp >= 24) ||
                       (opt.lossless && type == "JXL" && bpp >= 24) ||
                       (opt.lossless && (type == "HEIF" || type == "AVIF") && (bpp == 24 || bpp == 32));
    if (exact && (info.bpp != bpp || back != pixels))
        __builtin_trap();
    if (exact && bpp <= 8 && std::memcmp(&info.palette, &pal, 3u << bpp) != 0)
        __builtin_trap();
    return 0;
}
