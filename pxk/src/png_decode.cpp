// PNG image data without libpng: the IDAT chunks are found and checked
// (length, CRC) by a walk of our own, their data inflated as a stream by
// ISA-L's inflate (igzip) a few rows at a time, and each row unfiltered
// straight into the output as soon as it is complete.
//
// Streaming keeps what is held small: a file not read into memory is read
// chunk by chunk in pieces of at most 256 KiB, and the inflated rows pass
// through a scratch of about 256 KiB, so the output is the only
// picture-sized memory touched. Fresh memory is costly here: the kernel
// must clear every page before it is used, which cost as much as the
// inflate itself when the whole file and the raw rows were held. igzip is
// also faster than libdeflate's whole-buffer inflate on these streams.
//
// Unfiltering is per channel: each filter combines a byte with the bytes of
// the same channel to its left and above. So the rows are first copied
// into the output with red and blue exchanged (our layout is blue first),
// and then unfiltered there in place, against the row above already in the
// output. Up is a plain vector add; Sub, Average and Paeth depend on the
// pixel to the left, so for 3 and 4 bytes a pixel they go one pixel per
// SSE2 step, as libpng's Intel filters do; 1 byte a pixel stays scalar.
#include "png_decode.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#define PXK_PNG_SSE2 1
#endif

namespace pxk {
namespace {

std::uint32_t be32(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The data of the first run of IDAT chunks, each checked whole with its
// CRC; empty when a chunk is cut short or damaged.
bool find_idat(Bytes file, std::vector<Bytes> &parts) {
    std::size_t pos = 8;
    for (;;) {
        if (file.size() - pos < 12)
            return false;
        const std::uint32_t length = be32(file.data() + pos);
        if (length > 0x7FFFFFFFu || file.size() - pos - 12 < length)
            return false;
        const std::uint8_t *type = file.data() + pos + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (idat) {
            const std::uint32_t crc = be32(type + 4 + length);
            if (libdeflate_crc32(0, type, length + 4u) != crc)
                return false;
            parts.push_back(file.subspan(pos + 8, length));
        } else if (!parts.empty() || std::memcmp(type, "IEND", 4) == 0) {
            return !parts.empty();
        }
        pos += 12 + static_cast<std::size_t>(length);
    }
}

// ---- unfiltering, in place: row holds the filtered bytes, above the row
// before it unfiltered (zeros for the first row), n bytes, bpp bytes a pixel.

void unfilter_sub(std::uint8_t *row, std::size_t n, std::size_t bpp) {
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
}

void unfilter_up(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
}

void unfilter_avg(std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    for (std::size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
}

std::uint8_t paeth(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int s = a + b - 2 * c;
    const int pc = s < 0 ? -s : s;
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void unfilter_paeth(std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    for (std::size_t i = 0; i < bpp; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
    for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
}

#ifdef PXK_PNG_SSE2
// One pixel of 3 or 4 bytes in the low lanes of a register. The loads and
// stores touch exactly the pixel's bytes, and assemble 3 of them in a
// register: through a word in memory, the next load would wait for three
// small stores it cannot take its bytes from.
template <std::size_t B> __m128i load_pixel(const std::uint8_t *p) {
    if constexpr (B == 4) {
        int v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        std::uint16_t lo;
        std::memcpy(&lo, p, 2);
        return _mm_cvtsi32_si128(static_cast<int>(lo | (static_cast<unsigned>(p[2]) << 16)));
    }
}
template <std::size_t B> void store_pixel(std::uint8_t *p, __m128i x) {
    const auto v = static_cast<unsigned>(_mm_cvtsi128_si32(x));
    if constexpr (B == 4) {
        std::memcpy(p, &v, 4);
    } else {
        const auto lo = static_cast<std::uint16_t>(v);
        std::memcpy(p, &lo, 2);
        p[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

template <std::size_t B> void sub_sse2(std::uint8_t *row, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + B <= n; i += B) {
        a = _mm_add_epi8(a, load_pixel<B>(row + i));
        store_pixel<B>(row + i, a);
    }
}

template <std::size_t B> void avg_sse2(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = load_pixel<B>(above + i);
        // pavgb rounds up; the filter's average rounds down.
        __m128i avg = _mm_avg_epu8(a, b);
        avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load_pixel<B>(row + i), avg);
        store_pixel<B>(row + i, a);
    }
}

__m128i if_then_else(__m128i c, __m128i t, __m128i e) {
    return _mm_or_si128(_mm_and_si128(c, t), _mm_andnot_si128(c, e));
}
__m128i abs_epi16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

template <std::size_t B> void paeth_sse2(std::uint8_t *row, const std::uint8_t *above, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // a: the pixel to the left, b: above, c: above left; 16 bits a lane.
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<B>(above + i), zero);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = abs_epi16(pa);
        pb = abs_epi16(pb);
        pc = abs_epi16(pc);
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            if_then_else(_mm_cmpeq_epi16(least, pa), a, if_then_else(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i x = _mm_add_epi8(load_pixel<B>(row + i), _mm_packus_epi16(nearest, nearest));
        store_pixel<B>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}
#endif

// Unfilters one row in place; false for an unknown filter type.
bool unfilter(int type, std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            sub_sse2<3>(row, n);
        else if (bpp == 4)
            sub_sse2<4>(row, n);
        else
#endif
            unfilter_sub(row, n, bpp);
        return true;
    case 2:
        unfilter_up(row, above, n);
        return true;
    case 3:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            avg_sse2<3>(row, above, n);
        else if (bpp == 4)
            avg_sse2<4>(row, above, n);
        else
#endif
            unfilter_avg(row, above, n, bpp);
        return true;
    case 4:
#ifdef PXK_PNG_SSE2
        if (bpp == 3)
            paeth_sse2<3>(row, above, n);
        else if (bpp == 4)
            paeth_sse2<4>(row, above, n);
        else
#endif
            unfilter_paeth(row, above, n, bpp);
        return true;
    default:
        return false;
    }
}

// Where the zlib stream comes from, piece by piece: the data of the first
// run of IDAT chunks, in order.
class IdatPieces {
  public:
    virtual ~IdatPieces() = default;
    // The next piece (empty at the end of the run); false for a chunk that
    // is cut short, too long or fails its CRC, which the caller leaves to
    // libpng. Throws what FileSource::read throws.
    virtual bool next(Bytes &piece) = 0;
};

// The chunks of a file in memory, found and checked by find_idat first.
class MemoryPieces final : public IdatPieces {
  public:
    explicit MemoryPieces(Bytes file) : ok_(find_idat(file, parts_)) {}
    bool ok() const { return ok_; }
    bool next(Bytes &piece) override {
        piece = at_ < parts_.size() ? parts_[at_++] : Bytes();
        return true;
    }

  private:
    std::vector<Bytes> parts_;
    bool ok_;
    std::size_t at_ = 0;
};

// The chunks of a file read with pread, with the same checks as find_idat:
// the lengths against the file's size at the header call, each chunk's CRC
// over all of its data (a piece is handed out before the chunk's end is
// read: the caller uses nothing until the whole run has passed). The last
// read of a chunk also brings its CRC and the next chunk's header.
class FilePieces final : public IdatPieces {
  public:
    explicit FilePieces(const FileSource &src) : src_(src), buffer_(kPiece + 12) {}

    bool next(Bytes &piece) override {
        piece = Bytes();
        if (done_)
            return true;
        if (left_ == 0 && !start_chunk())
            return false;
        if (done_)
            return true;
        const std::size_t n = std::min<std::uint64_t>(left_, kPiece);
        const bool last = n == left_;
        const std::uint64_t at = data_end_ - left_;
        src_.read(at, std::array{iovec{buffer_.data(), n + (last ? 12u : 0u)}});
        crc_ = libdeflate_crc32(crc_, buffer_.data(), n);
        left_ -= n;
        if (last) {
            if (crc_ != be32(buffer_.data() + n))
                return false;
            std::memcpy(header_, buffer_.data() + n + 4, 8);
            pos_ = data_end_ + 4;
        }
        piece = Bytes(buffer_.data(), n);
        return true;
    }

  private:
    static constexpr std::size_t kPiece = 256 * 1024;

    // At the header in header_ of the chunk at pos_ (the first: read it):
    // skips the chunks before the run, and sets up the next IDAT chunk or
    // the end of the run.
    bool start_chunk() {
        const std::uint64_t size = src_.size();
        if (!have_header_) {
            if (size < pos_ + 12)
                return false;
            src_.read(pos_, std::array{iovec{header_, 8}});
            have_header_ = true;
        }
        for (;;) {
            const std::uint32_t length = be32(header_);
            if (length > 0x7FFFFFFFu || size - pos_ - 12 < length)
                return false;
            const bool idat = std::memcmp(header_ + 4, "IDAT", 4) == 0;
            if (!idat && (in_run_ || std::memcmp(header_ + 4, "IEND", 4) == 0)) {
                done_ = true;
                return in_run_;
            }
            const std::uint64_t next = pos_ + 12 + length;
            // The file must go on with a chunk header after this chunk (a
            // file that ends here is left to libpng).
            if (size - next < 12)
                return false;
            if (idat) {
                in_run_ = true;
                crc_ = libdeflate_crc32(0, header_ + 4, 4);
                data_end_ = pos_ + 8 + length;
                left_ = length;
                if (length > 0)
                    return true;
                // An empty IDAT chunk: its CRC and the next header.
                std::uint8_t tail[12];
                src_.read(data_end_, std::array{iovec{tail, 12}});
                if (crc_ != be32(tail))
                    return false;
                std::memcpy(header_, tail + 4, 8);
            } else {
                src_.read(next, std::array{iovec{header_, 8}});
            }
            pos_ = next;
        }
    }

    const FileSource &src_;
    std::vector<std::uint8_t> buffer_;
    std::uint8_t header_[8] = {};
    bool have_header_ = false;
    std::uint64_t pos_ = 8;      // the chunk whose header is in header_
    std::uint64_t data_end_ = 0; // end of the current IDAT chunk's data
    std::uint64_t left_ = 0;     // its bytes not yet handed out
    std::uint32_t crc_ = 0;
    bool in_run_ = false;
    bool done_ = false;
};

// The zlib header as zlib checks it (deflate, header check), with a window
// of 32 KiB: zlib would refuse distances beyond a smaller one, which
// igzip does not check; such (small) files go to libpng. A preset
// dictionary is refused by both.
bool plain_zlib_header(std::uint8_t cmf, std::uint8_t flg) {
    return cmf == 0x78 && ((cmf << 8) | flg) % 31 == 0 && (flg & 0x20) == 0;
}

// Inflates the stream of pieces into rows, and unfilters each complete row
// into out. False for a stream that is damaged, shorter or longer than the
// picture, a bad Adler-32, an unknown filter type or a damaged chunk.
bool inflate_unfilter(IdatPieces &pieces, const PngFastLayout &l, Pixels out) {
    const auto w = static_cast<std::size_t>(l.width);
    const auto h = static_cast<std::size_t>(l.height);
    const auto bpp = static_cast<std::size_t>(l.channels);
    const std::size_t row_bytes = w * bpp;
    const std::size_t raw_row = row_bytes + 1;
    const std::size_t stride = row_stride(l.width, l.channels * 8);
    // A scratch of whole rows, about 256 KiB.
    const std::size_t rows_at_once = std::max<std::size_t>(1, (256 * 1024) / raw_row);
    const std::size_t scratch_size = rows_at_once * raw_row;
    const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[scratch_size]);
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;

    std::vector<std::uint8_t> zeros(row_bytes, 0);
    const std::uint8_t *above = zeros.data();
    std::size_t y = 0;    // rows unfiltered
    std::size_t fill = 0; // bytes in the scratch
    bool header_checked = false;
    std::uint8_t first_bytes[2];
    std::size_t first_count = 0;
    bool input_ended = false;
    for (;;) {
        if (state->avail_in == 0 && !input_ended) {
            Bytes piece;
            if (!pieces.next(piece))
                return false;
            if (piece.empty()) {
                input_ended = true;
            } else {
                for (std::size_t i = 0; !header_checked && i < piece.size() && first_count < 2; ++i)
                    first_bytes[first_count++] = piece[i];
                if (!header_checked && first_count == 2) {
                    if (!plain_zlib_header(first_bytes[0], first_bytes[1]))
                        return false;
                    header_checked = true;
                }
                state->next_in = const_cast<std::uint8_t *>(piece.data());
                state->avail_in = static_cast<std::uint32_t>(piece.size());
            }
        }
        // Rows still to come go to the scratch; once all are there, a byte
        // more would be a stream longer than the picture.
        std::uint8_t probe[1];
        const bool all_rows = y == h;
        state->next_out = all_rows ? probe : scratch.get() + fill;
        state->avail_out = static_cast<std::uint32_t>(
            all_rows ? 1 : std::min(scratch_size - fill, (h - y) * raw_row - fill));
        const std::uint32_t room = state->avail_out;
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK)
            return false;
        const std::size_t made = room - state->avail_out;
        if (all_rows) {
            // Data after the end of the stream is let be, as libpng does
            // (with a warning only); more rows are left to libpng.
            if (made != 0)
                return false;
        } else {
            fill += made;
            const std::size_t complete = fill / raw_row;
            for (std::size_t r = 0; r < complete; ++r, ++y) {
                const std::uint8_t *src = scratch.get() + r * raw_row;
                std::uint8_t *dst = out.data() + (h - 1 - y) * stride;
                if (bpp >= 3)
                    copy_swap_rb8(dst, src + 1, w, l.channels);
                else
                    std::memcpy(dst, src + 1, row_bytes);
                if (!unfilter(src[0], dst, above, row_bytes, bpp))
                    return false;
                std::memset(dst + row_bytes, 0, stride - row_bytes);
                above = dst;
            }
            if (complete > 0 && fill > complete * raw_row)
                std::memmove(scratch.get(), scratch.get() + complete * raw_row, fill - complete * raw_row);
            fill -= complete * raw_row;
        }
        if (state->block_state == ISAL_BLOCK_FINISH)
            break;
        // No input left and nothing more made: the stream ends early.
        if (input_ended && state->avail_in == 0 && made == 0)
            return false;
    }
    if (y != h)
        return false;
    // The chunks behind the stream's end are checked too.
    for (;;) {
        Bytes piece;
        if (!pieces.next(piece))
            return false;
        if (piece.empty())
            return true;
    }
}

} // namespace

bool png_decode_fast(Bytes file, const PngFastLayout &l, Pixels out) {
    MemoryPieces pieces(file);
    return pieces.ok() && inflate_unfilter(pieces, l, out);
}

bool png_decode_direct(const FileSource &src, const PngFastLayout &l, Pixels out) {
    // The whole file is at hand already: nothing to read.
    if (src.head().size() >= src.size())
        return png_decode_fast(src.head(), l, out);
    try {
        FilePieces pieces(src);
        return inflate_unfilter(pieces, l, out);
    } catch (const Error &) {
        // Cut short or unreadable now: the whole-file reader answers it.
        return false;
    }
}

} // namespace pxk
