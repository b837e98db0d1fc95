// Transposition of a pixel buffer, and the turns by 90 and 270 degrees
// made in the same pass (a transposition that writes the rows in reverse,
// or reads them so).
//
// Speed matters for photos of tens of megapixels, so:
//  - transposition walks the image in square tiles small enough that the
//    source rows and target rows of one tile stay in the L1 cache; a
//    row-by-row walk would miss the cache on nearly every target write;
//  - 1 bpp transposition turns 8x8 bit blocks at once in a 64-bit word;
//  - 8 bpp turns 16x16 byte blocks, 24 and 32 bpp 4x4 pixel blocks, in
//    SSE registers.
#include "transform.h"

#include "transform_internal.h"

#include "pxkmem.h"
#include "threads.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pxkfuncs {

namespace {

// ---- transpose ----------------------------------------------------------

// Square tiles of this many pixels: 64 source rows plus 64 target rows of
// at most 64 * 8 bytes each stay well inside a 32 KB L1 cache for the
// small depths and inside L2 for 64 bpp.
constexpr int kTile = 64;

// Strides are signed: a kernel given the target's last row and a negative
// stride writes the rows in reverse (a turn by 90 degrees in one pass),
// given the source's last row and a negative stride it reads them in
// reverse (a turn by 270).
template <std::size_t N>
void transpose_bytes(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                     std::ptrdiff_t target_stride, int width, int height) {
    for (int r0 = 0; r0 < height; r0 += kTile) {
        const int r1 = std::min(height, r0 + kTile);
        for (int c0 = 0; c0 < width; c0 += kTile) {
            const int c1 = std::min(width, c0 + kTile);
            for (int r = r0; r < r1; ++r) {
                const unsigned char *src = source + r * source_stride + c0 * static_cast<std::ptrdiff_t>(N);
                unsigned char *dst = target + c0 * target_stride + r * static_cast<std::ptrdiff_t>(N);
                for (int c = c0; c < c1; ++c, src += N, dst += target_stride) {
                    std::memcpy(dst, src, N);
                }
            }
        }
    }
}

#if defined(TRANSFORM_HAVE_SSSE3)
// 24 and 32 bpp: 4 x 4 pixel blocks turned in registers. Each source row
// of the block (four pixels, 12 or 16 bytes) becomes four 32-bit lanes
// (three-byte pixels spread by a byte shuffle), the 4 x 4 lanes are
// transposed by two rounds of interleaving, and each column goes back to
// 12 or 16 bytes of a target row. Rows are read and written in exact
// lengths (8 + 4 bytes for three-byte pixels), so nothing outside the
// pixels is touched and the strides may be negative. The tiles are those
// of transpose_bytes; what a tile leaves beyond whole blocks goes pixel by
// pixel. A pixel-at-a-time copy spends most of its time on the many small
// moves, and at 24 bpp on misaligned ones.
template <std::size_t N>
__attribute__((target("ssse3"))) inline __m128i load_pixels4(const unsigned char *p) {
    if constexpr (N == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    } else {
        std::uint32_t tail = 0;
        std::memcpy(&tail, p + 8, 4);
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                             _mm_cvtsi32_si128(static_cast<int>(tail)));
        return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
}

template <std::size_t N>
__attribute__((target("ssse3"))) inline void store_pixels4(unsigned char *p, __m128i v) {
    if constexpr (N == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    } else {
        v = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
        const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(p + 8, &tail, 4);
    }
}

template <std::size_t N>
__attribute__((target("ssse3"))) void
transpose_pixels_ssse3(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                       std::ptrdiff_t target_stride, int width, int height) {
    constexpr auto n = static_cast<std::ptrdiff_t>(N);
    for (int r0 = 0; r0 < height; r0 += kTile) {
        const int r1 = std::min(height, r0 + kTile);
        const int block_rows = r0 + (r1 - r0) / 4 * 4;
        for (int c0 = 0; c0 < width; c0 += kTile) {
            const int c1 = std::min(width, c0 + kTile);
            const int block_columns = c0 + (c1 - c0) / 4 * 4;
            for (int r = r0; r < block_rows; r += 4) {
                const unsigned char *src = source + r * source_stride;
                for (int c = c0; c < block_columns; c += 4) {
                    const unsigned char *s = src + c * n;
                    const __m128i a0 = load_pixels4<N>(s);
                    const __m128i a1 = load_pixels4<N>(s + source_stride);
                    const __m128i a2 = load_pixels4<N>(s + 2 * source_stride);
                    const __m128i a3 = load_pixels4<N>(s + 3 * source_stride);
                    const __m128i t0 = _mm_unpacklo_epi32(a0, a1);
                    const __m128i t1 = _mm_unpacklo_epi32(a2, a3);
                    const __m128i t2 = _mm_unpackhi_epi32(a0, a1);
                    const __m128i t3 = _mm_unpackhi_epi32(a2, a3);
                    unsigned char *d = target + c * target_stride + r * n;
                    store_pixels4<N>(d, _mm_unpacklo_epi64(t0, t1));
                    store_pixels4<N>(d + target_stride, _mm_unpackhi_epi64(t0, t1));
                    store_pixels4<N>(d + 2 * target_stride, _mm_unpacklo_epi64(t2, t3));
                    store_pixels4<N>(d + 3 * target_stride, _mm_unpackhi_epi64(t2, t3));
                }
            }
            // The rim: the columns beyond the last whole block for every
            // row, and the rows beyond it for the block columns.
            for (int r = r0; r < r1; ++r) {
                const int from = r < block_rows ? block_columns : c0;
                const unsigned char *src = source + r * source_stride + from * n;
                unsigned char *dst = target + from * target_stride + r * n;
                for (int c = from; c < c1; ++c, src += n, dst += target_stride) {
                    std::memcpy(dst, src, N);
                }
            }
        }
    }
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3") != 0;
    return yes;
}
#endif

// 8 bpp, the depth where a pixel-at-a-time copy is slowest compared with
// the memory traffic: 16 x 16 blocks, each read as 16 rows of 16 bytes and
// turned in registers by four rounds of interleaving (bytes, then pairs,
// quads and halves), then stored as 16 target rows of 16 bytes. Blocks are
// walked down a strip of 512 source columns: the 512 target rows being
// filled get 16 bytes each per step (32 KiB of open cache lines), and each
// step reads 16 source rows of 512 bytes. Narrower strips measured slower
// (more source lines fetched twice), much wider ones too (open target lines
// fall out of the cache). Edges narrower than a block go byte by byte.
#if defined(TRANSFORM_HAVE_SSE2)
constexpr int kBlockStrip = 512; // source columns, a multiple of 16

// Turns the 16 x 16 bytes of a[0..15] (row i in a[i]) in registers: on
// return a[k] holds column k.
inline void transpose_registers16(__m128i a[16]) {
    // Rows 2p and 2p+1 byte by byte: b[p] bytes 0..7, b[p + 8] bytes 8..15.
    __m128i b[16];
    for (int p = 0; p < 8; ++p) {
        b[p] = _mm_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
        b[p + 8] = _mm_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
    }
    // Rows 4q..4q+3 of bytes 4g..4g+3: c[4q + g].
    __m128i c[16];
    for (int q = 0; q < 4; ++q) {
        c[4 * q] = _mm_unpacklo_epi16(b[2 * q], b[2 * q + 1]);
        c[4 * q + 1] = _mm_unpackhi_epi16(b[2 * q], b[2 * q + 1]);
        c[4 * q + 2] = _mm_unpacklo_epi16(b[2 * q + 8], b[2 * q + 9]);
        c[4 * q + 3] = _mm_unpackhi_epi16(b[2 * q + 8], b[2 * q + 9]);
    }
    // Rows 8o..8o+7 of bytes 2k, 2k+1: d[8o + k].
    __m128i d[16];
    for (int o = 0; o < 2; ++o) {
        for (int g = 0; g < 4; ++g) {
            d[8 * o + 2 * g] = _mm_unpacklo_epi32(c[8 * o + g], c[8 * o + 4 + g]);
            d[8 * o + 2 * g + 1] = _mm_unpackhi_epi32(c[8 * o + g], c[8 * o + 4 + g]);
        }
    }
    // All 16 rows of byte 2k and of byte 2k+1.
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm_unpacklo_epi64(d[k], d[8 + k]);
        a[2 * k + 1] = _mm_unpackhi_epi64(d[k], d[8 + k]);
    }
}

inline void transpose_block16(const unsigned char *src, std::ptrdiff_t ss, unsigned char *dst,
                              std::ptrdiff_t ts) {
    __m128i a[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * ss));
    }
    transpose_registers16(a);
    for (int k = 0; k < 16; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k * ts), a[k]);
    }
}

// 4 bpp: 16 rows of 16 pixels (8 bytes each) spread to one byte a pixel,
// turned as bytes, and packed back to 16 target rows of 8 bytes.
inline void transpose_block16_4bpp(const unsigned char *src, std::ptrdiff_t ss, unsigned char *dst,
                                   std::ptrdiff_t ts) {
    const __m128i low = _mm_set1_epi8(0x0F);
    __m128i a[16];
    for (int i = 0; i < 16; ++i) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i * ss));
        // Pixel 2j is the high nibble of byte j, pixel 2j+1 the low one.
        a[i] = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(v, 4), low), _mm_and_si128(v, low));
    }
    transpose_registers16(a);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    for (int k = 0; k < 16; ++k) {
        // Byte pairs (p, q) of a 16-bit lane become one byte p << 4 | q.
        const __m128i pairs = _mm_or_si128(_mm_slli_epi16(a[k], 4), _mm_srli_epi16(a[k], 8));
        const __m128i packed = _mm_packus_epi16(_mm_and_si128(pairs, low_byte), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + k * ts), packed);
    }
}

void transpose_8bpp(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                    std::ptrdiff_t target_stride, int width, int height) {
    const int full_height = height & ~15;
    for (int c0 = 0; c0 < width; c0 += kBlockStrip) {
        const int c1 = std::min(width, c0 + kBlockStrip);
        for (int r0 = 0; r0 < full_height; r0 += 16) {
            int c = c0;
            for (; c + 16 <= c1; c += 16) {
                transpose_block16(source + r0 * source_stride + c, source_stride,
                                  target + c * target_stride + r0, target_stride);
            }
            for (; c < c1; ++c) {
                for (int r = r0; r < r0 + 16; ++r) {
                    target[c * target_stride + r] = source[r * source_stride + c];
                }
            }
        }
        for (int r = full_height; r < height; ++r) {
            for (int c = c0; c < c1; ++c) {
                target[c * target_stride + r] = source[r * source_stride + c];
            }
        }
    }
}
// Whole 16 x 16 pixel blocks in registers, walked as for 8 bpp; the
// columns and rows beyond the last whole block go through the byte loop
// (transpose_4bpp below), which also writes the zero nibble an odd height
// leaves at the end of each target row.
void transpose_4bpp(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                    std::ptrdiff_t target_stride, int width, int height);

void transpose_4bpp_blocks(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                           std::ptrdiff_t target_stride, int width, int height) {
    const int full_width = width & ~15;
    const int full_height = height & ~15;
    for (int c0 = 0; c0 < full_width; c0 += kBlockStrip) {
        const int c1 = std::min(full_width, c0 + kBlockStrip);
        for (int r0 = 0; r0 < full_height; r0 += 16) {
            for (int c = c0; c < c1; c += 16) {
                transpose_block16_4bpp(source + r0 * source_stride + c / 2, source_stride,
                                       target + c * target_stride + r0 / 2, target_stride);
            }
        }
    }
    if (full_height < height && full_width > 0) {
        transpose_4bpp(source + full_height * source_stride, source_stride, target + full_height / 2,
                       target_stride, full_width, height - full_height);
    }
    if (full_width < width) {
        transpose_4bpp(source + full_width / 2, source_stride, target + full_width * target_stride,
                       target_stride, width - full_width, height);
    }
}
#else
void transpose_8bpp(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                    std::ptrdiff_t target_stride, int width, int height) {
    transpose_bytes<1>(source, source_stride, target, target_stride, width, height);
}
#endif

// Source rows are taken in pairs and source bytes whole: one source byte
// pair (rows 2k, 2k+1, byte j) gives target byte k of target rows 2j and
// 2j+1. A missing row 2k+1 (odd height) counts as zero nibbles.
void transpose_4bpp(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                    std::ptrdiff_t target_stride, int width, int height) {
    const int pairs = (height + 1) / 2;
    const int bytes = (width + 1) / 2;
    constexpr int kPairTile = kTile / 2;
    for (int k0 = 0; k0 < pairs; k0 += kPairTile) {
        const int k1 = std::min(pairs, k0 + kPairTile);
        for (int j0 = 0; j0 < bytes; j0 += kPairTile) {
            const int j1 = std::min(bytes, j0 + kPairTile);
            for (int k = k0; k < k1; ++k) {
                const unsigned char *row0 = source + (2 * k) * source_stride;
                const unsigned char *row1 = 2 * k + 1 < height ? row0 + source_stride : nullptr;
                for (int j = j0; j < j1; ++j) {
                    const unsigned s0 = row0[j];
                    const unsigned s1 = row1 != nullptr ? row1[j] : 0u;
                    unsigned char *even = target + (2 * j) * target_stride;
                    even[k] = static_cast<unsigned char>((s0 & 0xF0u) | (s1 >> 4));
                    if (2 * j + 1 < width) {
                        even[target_stride + k] =
                            static_cast<unsigned char>(((s0 & 0x0Fu) << 4) | (s1 & 0x0Fu));
                    }
                }
            }
        }
    }
}

// Transposes an 8x8 bit matrix held with row 0 in the most significant
// byte and column 0 in the most significant bit of each byte.
std::uint64_t transpose_8x8(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// Eight source rows and one source byte make an 8x8 block that becomes one
// byte in each of eight target rows. Rows beyond the height read as zero,
// so the target's unused bits come out 0; source padding bits land in
// target rows beyond the width, which are not written.
void transpose_1bpp(const unsigned char *source, std::ptrdiff_t source_stride, unsigned char *target,
                    std::ptrdiff_t target_stride, int width, int height) {
    const int groups = (height + 7) / 8;
    const int bytes = (width + 7) / 8;
    constexpr int kByteTile = kTile / 2;
    for (int j0 = 0; j0 < bytes; j0 += kByteTile) {
        const int j1 = std::min(bytes, j0 + kByteTile);
        for (int g = 0; g < groups; ++g) {
            const int rows = std::min(8, height - 8 * g);
            const unsigned char *base = source + (8 * g) * source_stride;
            for (int j = j0; j < j1; ++j) {
                std::uint64_t block = 0;
                for (int i = 0; i < rows; ++i) {
                    block |= static_cast<std::uint64_t>(base[i * source_stride + j]) << (56 - 8 * i);
                }
                block = transpose_8x8(block);
                const int columns = std::min(8, width - 8 * j);
                unsigned char *dst = target + (8 * j) * target_stride + g;
                for (int i = 0; i < columns; ++i) {
                    dst[i * target_stride] = static_cast<unsigned char>(block >> (56 - 8 * i));
                }
            }
        }
    }
}

using TransposeKernel = void (*)(const unsigned char *, std::ptrdiff_t, unsigned char *, std::ptrdiff_t, int,
                                 int);

TransposeKernel transpose_kernel_for(int bpp) {
    switch (bpp) {
    case 1:
        return transpose_1bpp;
    case 4:
#if defined(TRANSFORM_HAVE_SSE2)
        return transpose_4bpp_blocks;
#else
        return transpose_4bpp;
#endif
    case 8:
        return transpose_8bpp;
    case 24:
#if defined(TRANSFORM_HAVE_SSSE3)
        if (have_ssse3()) {
            return transpose_pixels_ssse3<3>;
        }
#endif
        return transpose_bytes<3>;
    case 32:
#if defined(TRANSFORM_HAVE_SSSE3)
        if (have_ssse3()) {
            return transpose_pixels_ssse3<4>;
        }
#endif
        return transpose_bytes<4>;
    case 48:
        return transpose_bytes<6>;
    case 64:
        return transpose_bytes<8>;
    default:
        return nullptr;
    }
}

// Source columns per band: whole tiles, so that 1 and 4 bpp bands start on
// a byte and every band walks the same tiles the one-thread loop does.
constexpr int kBandColumns = kTile;

void turn_image(const ImageHeader &header, const unsigned char *source, unsigned char *target, Turn turn) {
    const int width = header.width;
    const int height = header.height;
    const std::int64_t source_stride = transform_row_stride(width, header.bpp);
    const std::int64_t target_stride = transform_row_stride(height, header.bpp);
    const TransposeKernel kernel = transpose_kernel_for(header.bpp);
    if (kernel == nullptr || source_stride < 0 || target_stride < 0) {
        return;
    }
    const auto sstride = static_cast<std::ptrdiff_t>(source_stride);
    const auto tstride = static_cast<std::ptrdiff_t>(target_stride);
    if (header.bpp == 1) {
        std::memset(target, 0, static_cast<std::size_t>(tstride) * static_cast<std::size_t>(width));
    } else {
        // Only the padding: every pixel byte is written below.
        const auto used = static_cast<std::size_t>(used_row_bytes(height, header.bpp));
        for (int r = 0; r < width; ++r) {
            std::memset(target + r * tstride + static_cast<std::ptrdiff_t>(used), 0,
                        static_cast<std::size_t>(tstride) - used);
        }
    }
    // Where the kernel starts and which way it walks.
    const unsigned char *src = source;
    std::ptrdiff_t ss = sstride;
    unsigned char *dst = target;
    std::ptrdiff_t ts = tstride;
    if (turn == Turn::k90) {
        dst = target + static_cast<std::ptrdiff_t>(width - 1) * tstride;
        ts = -tstride;
    } else if (turn == Turn::k270) {
        src = source + static_cast<std::ptrdiff_t>(height - 1) * sstride;
        ss = -sstride;
    }
    const int tiles = (width + kBandColumns - 1) / kBandColumns;
    const long long pixels = static_cast<long long>(width) * height;
    const int bands = pixel_thread_count(std::min<long long>(tiles, pixels / kPixelsPerBand));
    run_bands(bands, [&](int band, int count) {
        const int c0 = band_start(band, count, tiles) * kBandColumns;
        const int c1 = std::min(width, band_start(band + 1, count, tiles) * kBandColumns);
        if (c0 >= c1) {
            return;
        }
        // Column c0 of the source: c0 * bpp / 8 bytes in (a whole byte, as c0
        // is a multiple of 64).
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(c0) * header.bpp / 8;
        kernel(src + offset, ss, dst + c0 * ts, ts, c1 - c0, height);
    });
}

} // namespace

void transpose_image(const ImageHeader &header, const unsigned char *source, unsigned char *target) {
    turn_image(header, source, target, Turn::kTranspose);
}

// The transposition in a new buffer (null when it cannot be made); the
// source stays as it is.
PxkBuffer turned_copy(const ImageHeader &header, const unsigned char *data, std::int64_t &new_size,
                      Turn turn) {
    new_size = transform_depth_supported(header.bpp)
                   ? transform_data_size(header.height, header.width, header.bpp)
                   : -1;
    if (new_size < 0) {
        return nullptr;
    }
    PxkBuffer target = make_pxk_buffer(new_size);
    if (target) {
        turn_image(header, data, target.get(), turn);
    }
    return target;
}

bool transpose_data(ImageHeader &header, PxkBuffer &data, std::int32_t &size) {
    // Width and height swap, so the padding changes: one 1 bpp row of 100
    // pixels (16 bytes) becomes 100 rows of 4 bytes.
    std::int64_t new_size = 0;
    PxkBuffer target = turned_copy(header, data.get(), new_size, Turn::kTranspose);
    if (!target) {
        return false;
    }
    data = std::move(target);
    size = static_cast<std::int32_t>(new_size);
    std::swap(header.width, header.height);
    return true;
}

} // namespace pxkfuncs
