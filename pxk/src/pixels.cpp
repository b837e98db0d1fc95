// Helpers for the pixel layout shared by every format module.
#include "private.h"

#include <cctype>
#include <cstring>

namespace pxk {

std::size_t row_stride(int width, int bpp) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
}

void check_dimensions(long long width, long long height, int bpp) {
    switch (bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
    case 48:
    case 64:
        break;
    default:
        fail(PXK_ERR_UNSUPPORTED);
    }
    if (width < 1 || height < 1)
        fail(PXK_ERR_CORRUPT);
    if (width > PXK_MAX_DIMENSION || height > PXK_MAX_DIMENSION)
        fail(PXK_ERR_TOO_LARGE);
    // Callers compute the data size in signed 32-bit arithmetic.
    const long long stride = (width * bpp + 31) / 32 * 4;
    if (stride * height > PXK_MAX_DATA_SIZE)
        fail(PXK_ERR_TOO_LARGE);
}

int palette_depth(int bits) {
    if (bits <= 1)
        return 1;
    if (bits <= 4)
        return 4;
    return 8;
}

int palette_entries(int bpp) {
    return bpp <= 8 ? 1 << bpp : 0;
}

void grey_palette(Info &info, int bpp) {
    const int n = 1 << bpp;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (n - 1));
        info.palette.entries[i] = {v, v, v};
    }
    info.palette_size = n;
}

bool palette_is_grey(const Palette &pal, int count) {
    for (int i = 0; i < count; ++i) {
        const PaletteEntry &e = pal.entries[i];
        if (e.red != e.green || e.green != e.blue)
            return false;
    }
    return true;
}

void swap_rb8(std::uint8_t *p, std::size_t n, int channels) {
    for (std::size_t i = 0; i < n; ++i, p += channels) {
        const std::uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

void swap_rb16(std::uint8_t *p, std::size_t n, int channels) {
    const auto step = 2 * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < n; ++i, p += step) {
        std::uint8_t t[2];
        std::memcpy(t, p, 2);
        std::memcpy(p, p + 4, 2);
        std::memcpy(p + 4, t, 2);
    }
}

std::string extension_of(const char *filename) {
    const char *slash = std::strrchr(filename, '/');
    const char *base = slash != nullptr ? slash + 1 : filename;
    const char *dot = std::strrchr(base, '.');
    if (dot == nullptr || dot[1] == '\0')
        return {};
    std::string ext(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void write_all(std::FILE *out, const void *data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, out) != size)
        fail(PXK_ERR_WRITE);
}

} // namespace pxk
