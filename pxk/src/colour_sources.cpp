// Embedded colour profiles found by walking a file's own structure, so that
// the colour hooks work whatever decoder reads the pixels.
//
// JPEG splits a profile over APP2 segments "ICC_PROFILE\0", each with its
// sequence number (from 1) and the count of segments; they are joined in
// sequence order. PNG holds it deflated in iCCP before the first IDAT.
// Anything inconsistent (a missing or repeated segment, a profile that does
// not inflate) counts as no profile: the picture is then read as stored.
#include "private.h"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <memory>

namespace pxk {
namespace {

// The largest profile accepted; JPEG cannot carry more than 255 segments of
// 65519 bytes, about 16 MiB, and real ones are far smaller.
constexpr std::size_t kMaxProfile = 16u << 20;

std::uint32_t be32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

} // namespace

std::vector<std::uint8_t> jpeg_icc(Bytes f) {
    static constexpr char kTag[] = "ICC_PROFILE"; // and its NUL: 12 bytes
    std::array<Bytes, 256> parts{};
    int count = 0;
    std::size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF)
            return {};
        const std::uint8_t marker = f[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image: no more headers
            break;
        const std::size_t len = static_cast<std::size_t>(f[pos + 2]) << 8 | f[pos + 3];
        if (len < 2 || pos + 2 + len > f.size())
            return {};
        const Bytes seg = f.subspan(pos + 4, len - 2);
        if (marker == 0xE2 && seg.size() > 14 && std::memcmp(seg.data(), kTag, 12) == 0) {
            const int seq = seg[12];
            const int n = seg[13];
            if (seq < 1 || seq > n || (count != 0 && n != count) || !parts[static_cast<std::size_t>(seq)].empty())
                return {};
            count = n;
            parts[static_cast<std::size_t>(seq)] = seg.subspan(14);
        }
        pos += 2 + len;
    }
    std::vector<std::uint8_t> icc;
    for (int i = 1; i <= count; ++i) {
        const Bytes part = parts[static_cast<std::size_t>(i)];
        if (part.empty())
            return {};
        icc.insert(icc.end(), part.begin(), part.end());
    }
    return icc;
}

std::vector<std::uint8_t> png_icc(Bytes f) {
    std::size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const std::uint32_t len = be32(f, pos);
        if (len > f.size() - pos - 12)
            return {};
        const Bytes type = f.subspan(pos + 4, 4);
        if (std::memcmp(type.data(), "IDAT", 4) == 0 || std::memcmp(type.data(), "IEND", 4) == 0)
            return {};
        if (std::memcmp(type.data(), "iCCP", 4) == 0) {
            const Bytes body = f.subspan(pos + 8, len);
            // A name of 1 to 79 bytes, its NUL, the method (0: zlib), the stream.
            std::size_t nul = 0;
            while (nul < body.size() && nul < 80 && body[nul] != 0)
                ++nul;
            if (nul == 0 || nul >= 80 || nul + 2 > body.size() || body[nul + 1] != 0)
                return {};
            const Bytes stream = body.subspan(nul + 2);
            std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
            if (!d)
                fail(PXK_ERR_NOMEM);
            // The header of the profile tells its size; start from a guess
            // and grow until it fits.
            for (std::size_t cap = std::max<std::size_t>(stream.size() * 4, 4096); cap <= kMaxProfile; cap *= 4) {
                std::vector<std::uint8_t> icc(cap);
                std::size_t got = 0;
                const libdeflate_result r =
                    libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(), icc.data(), cap, &got);
                if (r == LIBDEFLATE_SUCCESS) {
                    icc.resize(got);
                    return icc;
                }
                if (r != LIBDEFLATE_INSUFFICIENT_SPACE)
                    return {};
            }
            return {};
        }
        pos += 12 + static_cast<std::size_t>(len);
    }
    return {};
}

} // namespace pxk
