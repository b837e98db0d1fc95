// PNG writing: our own row filtering, one zlib stream made by libdeflate.
//
// The filter of each row is chosen as libpng chooses it by default, so the
// files filter like those we wrote through libpng before: palette and
// sub-byte pictures are not filtered; deeper ones try None, Sub, Up,
// Average and Paeth and keep the first with the smallest sum of the
// filtered bytes read as signed magnitudes. A picture one row high has no
// row above (Up, Average and Paeth left out), one pixel wide none to the
// left (Sub, Average and Paeth left out).
//
// libdeflate compresses a whole buffer in one call (it has no streaming
// interface), so the filtered rows are made first and compressed at once;
// it does that at about three times zlib's speed for files of the same size
// or a little smaller. Its levels run to 12; `level=` 0..9 is passed as it
// is (0 stores), the default is 6 as with zlib.
//
// Chunks: IHDR, PLTE for palette pictures, IDAT chunks of at most 1 MiB,
// IEND; CRCs by libdeflate's crc32.
//
// The filtering runs on several threads (threads.h); the compression is one
// libdeflate call on one thread, since a zlib stream cannot be cut into
// parts that libdeflate would make on their own.
#include "private.h"
#include "threads.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pxk {
namespace {

constexpr int kDefaultLevel = 6;
constexpr std::size_t kIdatChunk = std::size_t{1} << 20;
// Below this many bytes of rows per band a thread costs more than it saves.
constexpr std::size_t kBytesPerBand = std::size_t{1} << 20;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct CompressorFree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void write_chunk(std::FILE *out, const char type[4], const std::uint8_t *data, std::size_t size) {
    std::uint8_t head[8];
    put_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0)
        crc = libdeflate_crc32(crc, data, size);
    std::uint8_t tail[4];
    put_be32(tail, crc);
    write_all(out, head, sizeof head);
    if (size > 0)
        write_all(out, data, size);
    write_all(out, tail, sizeof tail);
}

// The PNG form of one row, top row first: RGB order, 16-bit samples big
// endian, the unused low bits of a sub-byte row's last byte cleared.
void png_row(const ImageView &img, int y, std::size_t bytes, std::uint8_t *out) {
    const std::uint8_t *src = img.row(y);
    const auto w = static_cast<std::size_t>(img.width);
    if (img.bpp == 24 || img.bpp == 32) {
        copy_swap_rb8(out, src, w, img.bpp / 8);
        return;
    }
    std::memcpy(out, src, bytes);
    switch (img.bpp) {
    case 1:
    case 4: {
        const unsigned used = static_cast<unsigned>((w * static_cast<unsigned>(img.bpp)) % 8);
        if (used != 0)
            out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (0xFF00u >> used));
        break;
    }
    case 48:
    case 64:
        swap_rb16(out, w, img.bpp / 16);
        for (std::size_t i = 0; i + 1 < bytes; i += 2)
            std::swap(out[i], out[i + 1]);
        break;
    default:
        break;
    }
}

// The Paeth predictor without branches, so that the loops below vectorise:
// a when it is nearest to a + b - c, else b when that is, else c.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

inline unsigned magnitude(int v) {
    const unsigned u = static_cast<std::uint8_t>(v);
    return u < 128 ? u : 256 - u;
}

// libpng's measure of each filter on one row, all five in one pass: the
// sum of the filtered bytes read as signed magnitudes. prev is all zero
// above the first row. Bytes before the first whole pixel have no left
// neighbour (a = c = 0).
struct Costs {
    std::uint64_t sum[5] = {};
};

Costs measure(const std::uint8_t *row, const std::uint8_t *prev, std::size_t n, std::size_t bpp) {
    Costs costs;
    const std::size_t head = std::min(n, bpp);
    for (std::size_t i = 0; i < head; ++i) {
        const int x = row[i], b = prev[i];
        costs.sum[kNone] += magnitude(x);
        costs.sum[kSub] += magnitude(x);
        costs.sum[kUp] += magnitude(x - b);
        costs.sum[kAverage] += magnitude(x - (b >> 1));
        costs.sum[kPaeth] += magnitude(x - b); // Paeth of (0, b, 0) is b
    }
    // 32-bit sums per block of rows bytes: each term is at most 128, so a
    // row of up to 2^24 bytes cannot overflow them.
    std::uint32_t none = 0, sub = 0, up = 0, avg = 0, pth = 0;
    for (std::size_t i = head; i < n; ++i) {
        const int x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        none += magnitude(x);
        sub += magnitude(x - a);
        up += magnitude(x - b);
        avg += magnitude(x - ((a + b) >> 1));
        pth += magnitude(x - paeth(a, b, c));
    }
    costs.sum[kNone] += none;
    costs.sum[kSub] += sub;
    costs.sum[kUp] += up;
    costs.sum[kAverage] += avg;
    costs.sum[kPaeth] += pth;
    return costs;
}

void apply(Filter f, const std::uint8_t *row, const std::uint8_t *prev, std::size_t n, std::size_t bpp,
           std::uint8_t *out) {
    const std::size_t head = std::min(n, bpp);
    switch (f) {
    case kNone:
        std::memcpy(out, row, n);
        break;
    case kSub:
        std::memcpy(out, row, head);
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        break;
    case kUp:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        break;
    case kAverage:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    case kPaeth:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        for (std::size_t i = head; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

// In libpng's order of trial (None, Sub, Up, Average, Paeth): on equal
// sums the earlier filter stays.
Filter choose_filter(unsigned allowed, const Costs &costs) {
    Filter best = kNone;
    std::uint64_t best_cost = UINT64_MAX;
    for (const Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
        if ((allowed & (1u << f)) != 0 && costs.sum[f] < best_cost) {
            best_cost = costs.sum[f];
            best = f;
        }
    }
    return best;
}

// Which filters may be tried, as bits 1 << Filter.
unsigned allowed_filters(const ImageView &img) {
    if (img.bpp <= 8)
        return 1u << kNone; // palette pictures
    unsigned allowed = 0x1F;
    if (img.height == 1)
        allowed &= ~((1u << kUp) | (1u << kAverage) | (1u << kPaeth));
    if (img.width == 1)
        allowed &= ~((1u << kSub) | (1u << kAverage) | (1u << kPaeth));
    return allowed;
}

// All rows, each behind its filter byte, as the zlib stream will hold them.
// Left uninitialised: every byte is written before it is read.
std::unique_ptr<std::uint8_t[]> filtered_rows(const ImageView &img, std::size_t bytes) {
    const auto h = static_cast<std::size_t>(img.height);
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(h * (bytes + 1));
    const std::size_t bpp = img.bpp < 8 ? 1 : static_cast<std::size_t>(img.bpp / 8);
    const unsigned allowed = allowed_filters(img);
    // A row's filter depends on that row and the one above only, so bands
    // of rows are filtered on their own threads; each starts from the PNG
    // form of the row above its first (zero above the picture).
    const int bands =
        band_count(std::min<long long>(img.height / 16, static_cast<long long>(h * bytes / kBytesPerBand)));
    std::vector<std::uint8_t> scratch(2 * bytes * static_cast<std::size_t>(bands), 0);
    run_bands(bands, [&](int band, int count) {
        std::uint8_t *row = scratch.data() + 2 * bytes * static_cast<std::size_t>(band);
        std::uint8_t *prev = row + bytes;
        const auto first = static_cast<std::size_t>(band_start(band, count, img.height));
        const auto last = static_cast<std::size_t>(band_start(band + 1, count, img.height));
        if (first > 0)
            png_row(img, static_cast<int>(first - 1), bytes, prev);
        for (std::size_t y = first; y < last; ++y) {
            png_row(img, static_cast<int>(y), bytes, row);
            const Filter f =
                allowed == (1u << kNone) ? kNone : choose_filter(allowed, measure(row, prev, bytes, bpp));
            std::uint8_t *dst = out.get() + y * (bytes + 1);
            dst[0] = f;
            apply(f, row, prev, bytes, bpp, dst + 1);
            std::swap(row, prev);
        }
    });
    return out;
}

void write_header(std::FILE *out, const ImageView &img) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    write_all(out, kSignature, sizeof kSignature);
    std::uint8_t ihdr[13] = {};
    put_be32(ihdr, static_cast<std::uint32_t>(img.width));
    put_be32(ihdr + 4, static_cast<std::uint32_t>(img.height));
    switch (img.bpp) {
    case 24:
        ihdr[8] = 8, ihdr[9] = 2; // RGB
        break;
    case 32:
        ihdr[8] = 8, ihdr[9] = 6; // RGBA
        break;
    case 48:
        ihdr[8] = 16, ihdr[9] = 2;
        break;
    case 64:
        ihdr[8] = 16, ihdr[9] = 6;
        break;
    default:
        ihdr[8] = static_cast<std::uint8_t>(img.bpp), ihdr[9] = 3; // palette
        break;
    }
    write_chunk(out, "IHDR", ihdr, sizeof ihdr);
    if (img.bpp <= 8) {
        const int n = 1 << img.bpp;
        std::array<std::uint8_t, 768> plte{};
        for (int i = 0; i < n; ++i) {
            const PaletteEntry &e = img.palette->entries[i];
            plte[3 * static_cast<std::size_t>(i)] = e.red;
            plte[3 * static_cast<std::size_t>(i) + 1] = e.green;
            plte[3 * static_cast<std::size_t>(i) + 2] = e.blue;
        }
        write_chunk(out, "PLTE", plte.data(), 3 * static_cast<std::size_t>(n));
    }
}

} // namespace

void png_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    switch (img.bpp) {
    case 1:
    case 4:
    case 8:
        if (img.palette == nullptr)
            fail(PXK_ERR_ARGUMENT);
        break;
    case 24:
    case 32:
    case 48:
    case 64:
        break;
    default:
        fail(PXK_ERR_UNSUPPORTED);
    }
    const std::size_t bytes =
        (static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.bpp) + 7) / 8;
    const std::size_t raw_size = static_cast<std::size_t>(img.height) * (bytes + 1);
    const std::unique_ptr<std::uint8_t[]> raw = filtered_rows(img, bytes);
    std::unique_ptr<libdeflate_compressor, CompressorFree> c(
        libdeflate_alloc_compressor(opt.level >= 0 ? opt.level : kDefaultLevel));
    if (!c)
        fail(PXK_ERR_NOMEM);
    const std::size_t bound = libdeflate_zlib_compress_bound(c.get(), raw_size);
    const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t size = libdeflate_zlib_compress(c.get(), raw.get(), raw_size, packed.get(), bound);
    if (size == 0)
        fail(PXK_ERR_NOMEM); // the bound was not enough: cannot happen
    write_header(out, img);
    for (std::size_t at = 0; at < size; at += kIdatChunk)
        write_chunk(out, "IDAT", packed.get() + at, std::min(kIdatChunk, size - at));
    write_chunk(out, "IEND", nullptr, 0);
}

} // namespace pxk
