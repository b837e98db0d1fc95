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
// The inflate is one stream and each row depends on the row above, so the
// decode itself runs on one thread. What other cores can take is the
// clearing of the output's fresh pages: when threads are allowed, helpers
// ask the kernel to make the output's pages present ahead of the rows
// (MADV_POPULATE_WRITE, which leaves their bytes alone), from the end of
// the buffer, where the first rows go, towards its start.
//
// Unfiltering is per channel: each filter combines a byte with the bytes of
// the same channel to its left and above, so it may run on the samples
// with red and blue exchanged (our layout is blue first), against the row
// above already in the output. Sub, Average and Paeth depend on the pixel
// to the left: for 3 and 4 bytes a pixel they go one pixel per SSE2 step,
// as libpng's Intel filters do, reading the raw row and writing the output
// in one pass. None and Up (a plain vector add) copy the row into the
// output first and work there; 1 byte a pixel stays scalar.
#include "png_decode.h"

#include "threads.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
// Stores exactly the 3 or 4 bytes of the pixel in the low lanes of x.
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

__m128i if_then_else(__m128i c, __m128i t, __m128i e) {
    return _mm_or_si128(_mm_and_si128(c, t), _mm_andnot_si128(c, e));
}
__m128i abs_epi16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Sub, Average and Paeth at 3 and 4 bytes a pixel, one pixel per SSE2
// step as libpng's Intel filters do them, in one pass from the raw row
// `src` (red first) to `dst` (blue first), red and blue exchanged in a
// register on the way: no copy of the row before, and no load of what was
// just stored. Every pixel but the last is loaded and stored as 4 bytes (at
// 3 bytes a pixel the fourth is the next pixel's, stored over afterwards;
// lanes never mix), the last as exactly its bytes, so nothing beyond the
// row is read or written.
template <std::size_t B, bool Wide> std::uint32_t load_word(const std::uint8_t *p) {
    std::uint32_t v;
    if constexpr (B == 4 || Wide) {
        std::memcpy(&v, p, 4);
    } else {
        std::uint16_t lo;
        std::memcpy(&lo, p, 2);
        v = lo | (static_cast<std::uint32_t>(p[2]) << 16);
    }
    return v;
}
template <std::size_t B, bool Wide> __m128i load_swapped(const std::uint8_t *p) {
    const std::uint32_t v = load_word<B, Wide>(p);
    const std::uint32_t bgr = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    return _mm_cvtsi32_si128(static_cast<int>(bgr));
}
template <std::size_t B, bool Wide> __m128i load_as_is(const std::uint8_t *p) {
    return _mm_cvtsi32_si128(static_cast<int>(load_word<B, Wide>(p)));
}
template <std::size_t B, bool Wide> void store_word(std::uint8_t *p, __m128i x) {
    if constexpr (B == 4 || Wide) {
        const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
        std::memcpy(p, &v, 4);
    } else {
        store_pixel<B>(p, x);
    }
}

// Runs step.operator()<wide>(i) for each pixel offset i of a row of n bytes.
template <std::size_t B, typename Step> void each_pixel(std::size_t n, Step &&step) {
    std::size_t i = 0;
    for (; i + B < n; i += B)
        step.template operator()<true>(i);
    if (i + B <= n)
        step.template operator()<false>(i);
}

template <std::size_t B> void sub_fused(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    each_pixel<B>(n, [&]<bool W>(std::size_t i) {
        a = _mm_add_epi8(a, load_swapped<B, W>(src + i));
        store_word<B, W>(dst + i, a);
    });
}

template <std::size_t B>
void avg_fused(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *above, std::size_t n) {
    // pavgb rounds up, the filter's average down: floor((a + b) / 2) is
    // ~pavgb(~a, ~b). Carrying ~a from pixel to pixel, the next ~a is
    // pavgb(~a, ~b) - x (x the filtered sample): two steps between one
    // pixel and the next instead of four; the output is its complement.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i not_a = ones;
    each_pixel<B>(n, [&]<bool W>(std::size_t i) {
        const __m128i not_b = _mm_xor_si128(load_as_is<B, W>(above + i), ones);
        not_a = _mm_sub_epi8(_mm_avg_epu8(not_a, not_b), load_swapped<B, W>(src + i));
        store_word<B, W>(dst + i, _mm_xor_si128(not_a, ones));
    });
}

template <std::size_t B>
void paeth_fused(std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *above, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    each_pixel<B>(n, [&]<bool W>(std::size_t i) {
        const __m128i b = _mm_unpacklo_epi8(load_as_is<B, W>(above + i), zero);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = abs_epi16(pa);
        pb = abs_epi16(pb);
        pc = abs_epi16(pc);
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            if_then_else(_mm_cmpeq_epi16(least, pa), a, if_then_else(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i x = _mm_add_epi8(load_swapped<B, W>(src + i), _mm_packus_epi16(nearest, nearest));
        store_word<B, W>(dst + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    });
}

// Sub, Average and Paeth at 3 or 4 bytes a pixel from src into dst; false
// for the other filters, which copy the row first.
bool unfilter_fused(int type, std::uint8_t *dst, const std::uint8_t *src, const std::uint8_t *above,
                    std::size_t n, std::size_t bpp) {
    switch (type) {
    case 1:
        bpp == 3 ? sub_fused<3>(dst, src, n) : sub_fused<4>(dst, src, n);
        return true;
    case 3:
        bpp == 3 ? avg_fused<3>(dst, src, above, n) : avg_fused<4>(dst, src, above, n);
        return true;
    case 4:
        bpp == 3 ? paeth_fused<3>(dst, src, above, n) : paeth_fused<4>(dst, src, above, n);
        return true;
    default:
        return false;
    }
}
#endif

// Unfilters one row in place; false for an unknown filter type.
bool unfilter(int type, std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::size_t bpp) {
    switch (type) {
    case 0:
        return true;
    case 1:
        unfilter_sub(row, n, bpp);
        return true;
    case 2:
        unfilter_up(row, above, n);
        return true;
    case 3:
        unfilter_avg(row, above, n, bpp);
        return true;
    case 4:
        unfilter_paeth(row, above, n, bpp);
        return true;
    default:
        return false;
    }
}

// Helper threads making the pages of an output present ahead of the
// decode, in blocks from its end to its start, for as long as the decode
// runs. Only the kernel touches the pages (no byte is written), so a
// decode that overtakes them meets pages present or not, as without them.
// Nothing to do where the kernel does not know the advice.
class Prefault {
  public:
    // At most `allowed` helpers.
    Prefault(Pixels out, int allowed) {
#ifdef MADV_POPULATE_WRITE
        const int helpers = std::min(allowed, kMaxHelpers);
        if (helpers < 1)
            return;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(out.data());
        begin_ = (start + page - 1) / page * page;
        end_ = (start + out.size()) / page * page;
        if (end_ <= begin_)
            return;
        blocks_ = (end_ - begin_ + kBlock - 1) / kBlock;
        try {
            for (int i = 0; i < helpers; ++i)
                threads_.emplace_back([this] { run(); });
        } catch (...) {
            // Out of threads: the decode faults the pages in itself.
        }
#else
        (void)out;
        (void)allowed;
#endif
    }
    Prefault(const Prefault &) = delete;
    Prefault &operator=(const Prefault &) = delete;
    ~Prefault() {
        stop_.store(true, std::memory_order_relaxed);
        for (std::thread &t : threads_)
            t.join();
    }

  private:
    static constexpr int kMaxHelpers = 3;
    static constexpr std::uintptr_t kBlock = std::uintptr_t{2} << 20;

    void run() {
#ifdef MADV_POPULATE_WRITE
        for (;;) {
            const std::uintptr_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= blocks_ || stop_.load(std::memory_order_relaxed))
                return;
            const std::uintptr_t hi = end_ - i * kBlock;
            const std::uintptr_t lo = hi - std::min(kBlock, hi - begin_);
            // Advice only: a kernel without it (EINVAL) changes nothing.
            if (madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_POPULATE_WRITE) != 0)
                return;
        }
#endif
    }

    std::uintptr_t begin_ = 0, end_ = 0, blocks_ = 0;
    std::atomic<std::uintptr_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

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

// The rows of a picture as they come from the inflate, unfiltered into
// out one after the other (top row first, at the end of out).
class Unfilterer {
  public:
    Unfilterer(const PngFastLayout &l, Pixels out)
        : w_(static_cast<std::size_t>(l.width)), h_(static_cast<std::size_t>(l.height)),
          bpp_(static_cast<std::size_t>(l.channels)), row_bytes_(w_ * bpp_),
          stride_(row_stride(l.width, l.channels * 8)), out_(out), zeros_(row_bytes_, 0), above_(zeros_.data()) {}
    Unfilterer(const Unfilterer &) = delete;
    Unfilterer &operator=(const Unfilterer &) = delete;

    std::size_t raw_row() const { return row_bytes_ + 1; }
    // Unfilters n raw rows (filter byte and samples each); false for an
    // unknown filter type.
    bool put(const std::uint8_t *raw, std::size_t n) {
        for (std::size_t r = 0; r < n; ++r, ++y_) {
            const std::uint8_t *src = raw + r * raw_row();
            std::uint8_t *dst = out_.data() + (h_ - 1 - y_) * stride_;
#ifdef PXK_PNG_SSE2
            if (bpp_ < 3 || !unfilter_fused(src[0], dst, src + 1, above_, row_bytes_, bpp_))
#endif
            {
                if (bpp_ >= 3)
                    copy_swap_rb8(dst, src + 1, w_, static_cast<int>(bpp_));
                else
                    std::memcpy(dst, src + 1, row_bytes_);
                if (!unfilter(src[0], dst, above_, row_bytes_, bpp_))
                    return false;
            }
            std::memset(dst + row_bytes_, 0, stride_ - row_bytes_);
            above_ = dst;
        }
        return true;
    }

  private:
    std::size_t w_, h_, bpp_, row_bytes_, stride_;
    Pixels out_;
    std::vector<std::uint8_t> zeros_;
    const std::uint8_t *above_;
    std::size_t y_ = 0;
};

// Where the inflate puts its rows: batches of whole rows, each handed on
// once full. In the calling thread, one batch unfiltered at once; with a
// thread to spare, a ring of batches that the other thread unfilters while
// the next ones are inflated (the two halves of the decode take about as
// long).
class Batches {
  public:
    virtual ~Batches() = default;
    // Room for a batch; null once the rows can no longer be used (a bad
    // filter type met).
    virtual std::uint8_t *room() = 0;
    // The batch at room() holds n rows.
    virtual void full(std::size_t n) = 0;
    // After the last batch: true when every row was unfiltered.
    virtual bool finish() = 0;
};

constexpr std::size_t kBatchBytes = 128 * 1024;

std::size_t rows_a_batch(std::size_t raw_row) {
    return std::max<std::size_t>(1, kBatchBytes / raw_row);
}

class InlineBatches final : public Batches {
  public:
    explicit InlineBatches(Unfilterer &rows)
        : rows_(rows), batch_(new std::uint8_t[rows_a_batch(rows.raw_row()) * rows.raw_row()]) {}
    std::uint8_t *room() override { return ok_ ? batch_.get() : nullptr; }
    void full(std::size_t n) override { ok_ = ok_ && rows_.put(batch_.get(), n); }
    bool finish() override { return ok_; }

  private:
    Unfilterer &rows_;
    std::unique_ptr<std::uint8_t[]> batch_;
    bool ok_ = true;
};

class ThreadedBatches final : public Batches {
  public:
    explicit ThreadedBatches(Unfilterer &rows)
        : rows_(rows), batch_bytes_(rows_a_batch(rows.raw_row()) * rows.raw_row()),
          ring_(new std::uint8_t[kSlots * batch_bytes_]), worker_([this] { work(); }) {}
    ThreadedBatches(const ThreadedBatches &) = delete;
    ThreadedBatches &operator=(const ThreadedBatches &) = delete;
    ~ThreadedBatches() override { stop(); }

    std::uint8_t *room() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || filled_ - done_ < kSlots; });
        return failed_ ? nullptr : slot(filled_);
    }
    void full(std::size_t n) override {
        {
            const std::lock_guard lock(mutex_);
            counts_[filled_ % kSlots] = n;
            ++filled_;
        }
        changed_.notify_all();
    }
    bool finish() override {
        stop();
        return !failed_;
    }

  private:
    static constexpr std::size_t kSlots = 4;

    std::uint8_t *slot(std::size_t i) const { return ring_.get() + (i % kSlots) * batch_bytes_; }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || done_ < filled_; });
            if (done_ == filled_)
                return; // ending, and every batch handed on is done
            const std::size_t i = done_;
            const std::size_t n = counts_[i % kSlots];
            lock.unlock();
            const bool ok = rows_.put(slot(i), n);
            lock.lock();
            ++done_;
            if (!ok)
                failed_ = true;
            changed_.notify_all();
            if (failed_)
                return;
        }
    }

    Unfilterer &rows_;
    const std::size_t batch_bytes_;
    const std::unique_ptr<std::uint8_t[]> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t counts_[kSlots] = {};
    std::size_t filled_ = 0, done_ = 0; // batches handed on, and unfiltered
    bool ending_ = false, failed_ = false;
    std::thread worker_; // last: started once the rest is set up
};

// Inflates the stream of pieces into batches of rows. False for a stream
// that is damaged, shorter or longer than the picture, a bad Adler-32, an
// unknown filter type or a damaged chunk.
bool inflate_rows(IdatPieces &pieces, std::size_t height, std::size_t raw_row, Batches &batches) {
    const std::size_t per_batch = rows_a_batch(raw_row);
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;

    std::size_t y = 0;    // rows in the batches handed on
    std::size_t fill = 0; // bytes in the current batch
    std::uint8_t *batch = nullptr;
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
        // Rows still to come go to a batch; once all are there, a byte
        // more would be a stream longer than the picture.
        std::uint8_t probe[1];
        const bool all_rows = y == height;
        const std::size_t rows = all_rows ? 0 : std::min(per_batch, height - y);
        if (!all_rows && batch == nullptr && (batch = batches.room()) == nullptr)
            return false;
        state->next_out = all_rows ? probe : batch + fill;
        state->avail_out = static_cast<std::uint32_t>(all_rows ? 1 : rows * raw_row - fill);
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
            if (fill == rows * raw_row) {
                batches.full(rows);
                y += rows;
                batch = nullptr;
                fill = 0;
            }
        }
        if (state->block_state == ISAL_BLOCK_FINISH)
            break;
        // No input left and nothing more made: the stream ends early.
        if (input_ended && state->avail_in == 0 && made == 0)
            return false;
    }
    if (y != height)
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

// Pictures from this size on are worth a second thread and the page
// helpers.
constexpr std::size_t kThreadedBytes = std::size_t{8} << 20;

bool inflate_unfilter(IdatPieces &pieces, const PngFastLayout &l, Pixels out) {
    Unfilterer rows(l, out);
    const auto height = static_cast<std::size_t>(l.height);
    // Threads beyond the calling one: the unfiltering takes the first, the
    // page helpers the others.
    const int spare = out.size() >= kThreadedBytes ? thread_limit() - 1 : 0;
    std::unique_ptr<Batches> batches;
    if (spare >= 1) {
        try {
            batches = std::make_unique<ThreadedBatches>(rows);
        } catch (const std::system_error &) {
            // No thread to be had: all in this one.
        }
    }
    const Prefault prefault(out, batches != nullptr ? spare - 1 : spare);
    if (batches == nullptr)
        batches = std::make_unique<InlineBatches>(rows);
    const bool inflated = inflate_rows(pieces, height, rows.raw_row(), *batches);
    // Even a failed inflate waits for the rows handed on.
    const bool unfiltered = batches->finish();
    return inflated && unfiltered;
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
