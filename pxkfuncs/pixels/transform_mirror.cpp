// Mirror (each row reversed) and flip (the rows in reverse order) of a
// pixel buffer, one band of rows per thread.
//
// Speed matters for photos of tens of megapixels, so:
//  - 1 and 4 bpp rows are mirrored a byte at a time through lookup tables
//    built at compile time (constexpr: filled before any call can read
//    them, never written afterwards, safe to share between threads);
//  - byte-sized pixels are moved by a routine specialised per pixel size,
//    so the compiler turns each pixel copy into a few plain moves; a 24 bpp
//    row, the common photo, is mirrored five pixels per SSSE3 byte shuffle
//    where the processor has it;
#include "transform.h"

#include "transform_internal.h"

#include "pxkmem.h"
#include "threads.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace pxkfuncs {

namespace {

// Lookup tables of the 1 and 4 bpp mirror. Index k of the low/high
// reversal tables is the number of bits reversed (1..7; 0 unused).
struct MirrorTables {
    std::array<std::uint8_t, 256> bit_reverse{};
    std::array<std::array<std::uint8_t, 256>, 8> low_reverse{};
    std::array<std::array<std::uint8_t, 256>, 8> high_reverse{};
    std::array<std::uint8_t, 256> nibble_swap{};
    std::array<std::uint8_t, 8> top_mask{};
};

constexpr std::uint8_t reverse_bits(unsigned value, int count) {
    unsigned result = 0;
    for (int i = 0; i < count; ++i) {
        result = (result << 1) | ((value >> i) & 1u);
    }
    return static_cast<std::uint8_t>(result);
}

constexpr MirrorTables build_mirror_tables() {
    MirrorTables t;
    for (unsigned e = 0; e < 256; ++e) {
        t.bit_reverse[e] = reverse_bits(e, 8);
        t.nibble_swap[e] = static_cast<std::uint8_t>(((e << 4) | (e >> 4)) & 0xFFu);
        for (int k = 1; k < 8; ++k) {
            const unsigned low = e & ((1u << k) - 1u);
            t.low_reverse[k][e] = reverse_bits(low, k);
            const unsigned high = e >> (8 - k);
            t.high_reverse[k][e] = static_cast<std::uint8_t>(reverse_bits(high, k) << (8 - k));
        }
    }
    for (int a = 1; a < 8; ++a) {
        t.top_mask[a] = static_cast<std::uint8_t>((0xFF00u >> a) & 0xFFu);
    }
    return t;
}

constexpr MirrorTables kMirror = build_mirror_tables();

static_assert(kMirror.bit_reverse[0x01] == 0x80 && kMirror.bit_reverse[0xC0] == 0x03);
static_assert(kMirror.low_reverse[3][0xF6] == 0x03 && kMirror.high_reverse[2][0x40] == 0x80);
static_assert(kMirror.top_mask[1] == 0x80 && kMirror.top_mask[7] == 0xFE);

// ---- mirror -------------------------------------------------------------

void mirror_row_1bpp(const unsigned char *row, unsigned char *out, int width) {
    const int n = width / 8;
    const int a = width % 8;
    if (a == 0) {
        for (int i = 0; i < n; ++i) {
            out[i] = kMirror.bit_reverse[row[n - 1 - i]];
        }
        return;
    }
    // Output byte i takes the top a pixels of input byte n-i (reversed, to
    // its top) and the low 8-a pixels of input byte n-i-1 (reversed, to its
    // bottom); the padding bits of the last input byte never reach the output.
    const std::uint8_t m = kMirror.top_mask[a];
    const auto &high = kMirror.high_reverse[a];
    const auto &low = kMirror.low_reverse[8 - a];
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(high[row[n - i] & m] | low[row[n - i - 1] & ~m & 0xFF]);
    }
    out[n] = high[row[0] & m];
}

void mirror_row_4bpp(const unsigned char *row, unsigned char *out, int width) {
    const int n = width / 2;
    if (width % 2 == 0) {
        for (int i = 0; i < n; ++i) {
            out[i] = kMirror.nibble_swap[row[n - 1 - i]];
        }
        return;
    }
    // Odd width: the pixels are shifted by half a byte, so each output byte
    // joins the high nibble of one input byte and the low nibble of the next.
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>((row[n - i] & 0xF0) | (row[n - i - 1] & 0x0F));
    }
    out[n] = static_cast<unsigned char>(row[0] & 0xF0);
}

// Pixels of 3 and 6 bytes are moved as 4 and 8, one load and one store
// instead of two of each: the extra bytes a wide load reads belong to the
// next source pixel, and the extra bytes a wide store writes are written
// again by the next output pixel. The first source pixel (the last of the
// row, where a wide load would run past it) and the last output pixel (where
// a wide store would run into the padding) are moved exactly.
template <std::size_t N> void mirror_row_bytes(const unsigned char *row, unsigned char *out, int width) {
    constexpr std::size_t kWide = N == 3 ? 4 : N == 6 ? 8 : N;
    const unsigned char *src = row + static_cast<std::size_t>(width - 1) * N;
    int j = 0;
    if constexpr (kWide != N) {
        if (width > 2) {
            std::memcpy(out, src, N);
            for (j = 1, src -= N, out += N; j < width - 1; ++j, src -= N, out += N) {
                std::memcpy(out, src, kWide);
            }
        }
    }
    for (; j < width; ++j, src -= N, out += N) {
        std::memcpy(out, src, N);
    }
}

#if defined(TRANSFORM_HAVE_SSSE3)
// 24 bpp, the depth of nearly every photo, five pixels at a time with one
// byte shuffle. Output pixels j..j+4 are source pixels W-5-j..W-1-j in
// reverse order. A 16-byte load reads one byte past those 15 (the first
// byte of source pixel W-j, which exists for j >= 1), and a 16-byte store
// writes one byte into output pixel j+5, which is written afterwards; the
// pixels at both ends are moved exactly.
__attribute__((target("ssse3"))) void mirror_row_24bpp_ssse3(const unsigned char *row, unsigned char *out,
                                                             int width) {
    const __m128i reverse5 = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -128);
    int j = 0;
    if (width > 6) {
        std::memcpy(out, row + static_cast<std::size_t>(width - 1) * 3, 3);
        for (j = 1; j + 5 <= width - 1; j += 5) {
            const unsigned char *src = row + static_cast<std::size_t>(width - 5 - j) * 3;
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + static_cast<std::size_t>(j) * 3),
                             _mm_shuffle_epi8(pixels, reverse5));
        }
    }
    for (; j < width; ++j) {
        std::memcpy(out + static_cast<std::size_t>(j) * 3, row + static_cast<std::size_t>(width - 1 - j) * 3,
                    3);
    }
}
#endif

using RowMirror = void (*)(const unsigned char *, unsigned char *, int);

RowMirror row_mirror_for(int bpp) {
    switch (bpp) {
    case 1:
        return mirror_row_1bpp;
    case 4:
        return mirror_row_4bpp;
    case 8:
        return mirror_row_bytes<1>;
    case 24:
#if defined(TRANSFORM_HAVE_SSSE3)
        if (__builtin_cpu_supports("ssse3")) {
            return mirror_row_24bpp_ssse3;
        }
#endif
        return mirror_row_bytes<3>;
    case 32:
        return mirror_row_bytes<4>;
    case 48:
        return mirror_row_bytes<6>;
    case 64:
        return mirror_row_bytes<8>;
    default:
        return nullptr;
    }
}

} // namespace

bool transform_depth_supported(int bpp) {
    return row_mirror_for(bpp) != nullptr;
}

bool flip_rows(const ImageHeader &header, unsigned char *data) {
    const std::int64_t stride = transform_row_stride(header.width, header.bpp);
    if (stride < 0 || header.height < 2) {
        return true; // nothing to exchange
    }
    const int pairs = header.height / 2;
    const int bands = pixel_thread_count(
        std::min<long long>(pairs, static_cast<long long>(header.width) * header.height / kPixelsPerBand));
    // One scratch row per band, all taken before anything moves.
    PxkBuffer scratch = make_pxk_buffer(stride * bands);
    if (scratch.get() == nullptr) {
        return false;
    }
    const auto bytes = static_cast<std::size_t>(stride);
    run_bands(bands, [&](int band, int count) {
        unsigned char *spare = scratch.get() + static_cast<std::size_t>(band) * bytes;
        for (int k = band_start(band, count, pairs); k < band_start(band + 1, count, pairs); ++k) {
            unsigned char *top = data + static_cast<std::size_t>(k) * bytes;
            unsigned char *bottom = data + static_cast<std::size_t>(header.height - 1 - k) * bytes;
            std::memcpy(spare, top, bytes);
            std::memcpy(top, bottom, bytes);
            std::memcpy(bottom, spare, bytes);
        }
    });
    return true;
}

bool mirror_rows(const ImageHeader &header, unsigned char *data) {
    const RowMirror mirror = row_mirror_for(header.bpp);
    const std::int64_t stride = transform_row_stride(header.width, header.bpp);
    if (mirror == nullptr || stride < 0 || header.height <= 0) {
        return true;
    }
    const int bands = pixel_thread_count(std::min<long long>(
        header.height, static_cast<long long>(header.width) * header.height / kPixelsPerBand));
    PxkBuffer scratch = make_pxk_buffer(stride * bands);
    if (scratch.get() == nullptr) {
        return false;
    }
    const auto bytes = static_cast<std::size_t>(stride);
    // The row mirrors write only pixel bytes; the padding of the scratch rows
    // stays zero and is copied back with every row.
    std::memset(scratch.get(), 0, bytes * static_cast<std::size_t>(bands));
    run_bands(bands, [&](int band, int count) {
        unsigned char *spare = scratch.get() + static_cast<std::size_t>(band) * bytes;
        for (int k = band_start(band, count, header.height); k < band_start(band + 1, count, header.height);
             ++k) {
            unsigned char *row = data + static_cast<std::size_t>(k) * bytes;
            mirror(row, spare, header.width);
            std::memcpy(row, spare, bytes);
        }
    });
    return true;
}

} // namespace pxkfuncs
