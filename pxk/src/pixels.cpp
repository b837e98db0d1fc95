// Helpers for the pixel layout shared by every format module.
#include "private.h"

#include "common/row_stride.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pxk {

std::size_t row_stride(int width, int bpp) {
    return static_cast<std::size_t>(common::row_stride(width, bpp));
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
    if (common::row_stride(width, bpp) * height > PXK_MAX_DATA_SIZE)
        fail(PXK_ERR_TOO_LARGE);
}

void same_layout(const Info &expected, long long width, long long height, int bpp) {
    if (width != expected.width || height != expected.height || bpp != expected.bpp)
        fail(PXK_ERR_CORRUPT);
}

void check_output(const Info &info, Pixels out) {
    if (out.size() != row_stride(info.width, info.bpp) * static_cast<std::size_t>(info.height))
        fail(PXK_ERR_ARGUMENT);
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

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Five 3-byte pixels or four 4-byte ones per byte shuffle. A 3-byte run
// loads and stores 16 bytes for 15: the 16th, the first byte of the next
// pixel, is stored as it was read and then written again by the next step,
// and the loop stops while a whole next pixel remains, so it never reaches
// past the pixels. Source and target must not overlap by part: a load that
// reads back a byte the step before stored stalls the processor.
__attribute__((target("ssse3"))) std::size_t copy_swap_rb8_ssse3(std::uint8_t *dst, const std::uint8_t *src,
                                                                 std::size_t n, int channels) {
    const __m128i order = channels == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                                        : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const std::size_t step = channels == 3 ? 5 : 4;
    const std::size_t bytes = step * static_cast<std::size_t>(channels);
    std::size_t i = 0;
    for (; i + step < n; i += step, src += bytes, dst += bytes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(v, order));
    }
    return i;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3") != 0;
    return yes;
}
#endif

} // namespace

void copy_swap_rb8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n, int channels) {
    const auto c = static_cast<std::size_t>(channels);
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_ssse3()) {
        const std::size_t done = copy_swap_rb8_ssse3(dst, src, n, channels);
        dst += done * c;
        src += done * c;
        n -= done;
    }
#endif
    for (std::size_t i = 0; i < n; ++i, src += c, dst += c) {
        const std::uint8_t r = src[2], g = src[1], b = src[0];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        if (c == 4)
            dst[3] = src[3];
    }
}

void swap_rb8(std::uint8_t *p, std::size_t n, int channels) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Four-byte pixels go in whole 16-byte steps, which never overlap.
    if (channels == 4 && have_ssse3()) {
        const std::size_t done = copy_swap_rb8_ssse3(p, p, n, channels);
        p += done * 4;
        n -= done;
    }
#endif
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
    return ascii_lowercase(dot + 1);
}

void write_all(std::FILE *out, const void *data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, out) != size)
        fail(PXK_ERR_WRITE);
}

} // namespace pxk
