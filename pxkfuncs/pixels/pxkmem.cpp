// pxkmem on Linux: every block is a private anonymous mapping of its own,
// whatever its size, and is unmapped whole on release.
//
// Linux has one flat address space, so there is no separate high-memory
// arena to ask for and no "invalid parameter" answer to a placement flag:
// the one request, mmap without an address hint, already lets the kernel
// place the region anywhere, and a failure is final (nothing to retry with).
//
// Blocks of 2 MiB and more (whole pictures, intermediate images) are
// offered to the kernel for transparent huge pages: a 24-megapixel buffer
// then costs a few dozen page faults instead of tens of thousands. It is
// advice only; where the kernel has huge pages off, nothing changes.
//
// munmap needs the region's length, and it accepts any page-aligned range,
// mapped or not, without complaint, so it cannot tell a foreign or twice
// released pointer by itself. The lengths therefore live in a registry of
// live regions beside the blocks (never in front of them, where a foreign
// pointer would make us read someone else's memory): a pointer missing from
// it is the broken invariant that stops the process.
#include "pxkmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace pxkfuncs {

namespace {

// A freed block kept for reuse, with its mapping's length.
struct CachedBlock {
    void *p = nullptr;
    std::size_t length = 0;
};

constexpr std::size_t kCacheSlots = 2;
constexpr std::size_t kCacheBytes = std::size_t{512} << 20;
// Below this a mapping is cheap next to what is done with it.
constexpr std::size_t kCacheMinBlock = std::size_t{1} << 20;

struct Registry {
    std::mutex lock;
    std::map<void *, std::size_t> regions;
    // Oldest first, the empty slots (null) at the end.
    CachedBlock cache[kCacheSlots];
};

Registry &registry() {
    // Never destroyed: a block may be released from another library's
    // static destructor after ours have run.
    static Registry *instance = new Registry;
    return *instance;
}

constexpr int NO_ERROR = 0;

constexpr std::size_t kHugePageThreshold = std::size_t{2} << 20;

// The report the runtime's assertion gives, kept in this form so logs read
// the same as they always have. It must fire in release builds too, so it
// is not the assert() macro.
[[noreturn]] void release_failed() noexcept {
    (void)std::fprintf(stderr, "pxkmem:100: pxkmem_free: Assertion `apiRet == NO_ERROR' failed.\n");
    (void)std::fflush(stderr);
    std::abort();
}

std::size_t cached_bytes(const Registry &r) {
    std::size_t total = 0;
    for (const CachedBlock &b : r.cache) {
        total += b.length;
    }
    return total;
}

// A cached block for `length` bytes, taken out of the cache and made live:
// one at least that long and at most a quarter longer (a picture of
// another size would keep a large tail resident for nothing).
void *take_cached(Registry &r, std::size_t length) {
    auto &c = r.cache;
    for (std::size_t i = 0; i < kCacheSlots && c[i].p != nullptr; ++i) {
        if (c[i].length >= length && c[i].length - length <= length / 4) {
            void *p = c[i].p;
            r.regions.emplace(p, c[i].length);
            // The slots stay oldest first, without holes.
            for (std::size_t j = i; j + 1 < kCacheSlots; ++j) {
                c[j] = c[j + 1];
            }
            c[kCacheSlots - 1] = CachedBlock{};
            return p;
        }
    }
    return nullptr;
}

// Puts a block just released into the cache, letting the oldest blocks go
// until it fits; false when the block is not for the cache (too small or
// too large), and the caller unmaps it.
bool keep_cached(Registry &r, void *p, std::size_t length) {
    if (length < kCacheMinBlock || length > kCacheBytes) {
        return false;
    }
    auto &c = r.cache;
    while (c[0].p != nullptr && (c[kCacheSlots - 1].p != nullptr || cached_bytes(r) + length > kCacheBytes)) {
        // A block we mapped and nobody holds: unmapping it cannot fail.
        (void)munmap(c[0].p, c[0].length);
        for (std::size_t i = 0; i + 1 < kCacheSlots; ++i) {
            c[i] = c[i + 1];
        }
        c[kCacheSlots - 1] = CachedBlock{};
    }
    for (CachedBlock &b : c) {
        if (b.p == nullptr) {
            b = CachedBlock{p, length};
            break;
        }
    }
    return true;
}

} // namespace

void *pxkmem_alloc(std::int64_t size) noexcept {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX / 2) {
        return nullptr;
    }
    // Whole pages, as the kernel maps them: a block kept for reuse then
    // serves a request one byte longer (a fetch buffer) as well.
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t wanted = size == 0 ? 1 : static_cast<std::size_t>(size);
    const std::size_t length = (wanted + page - 1) / page * page;
    if (length >= kCacheMinBlock) {
        try {
            Registry &r = registry();
            std::lock_guard<std::mutex> guard(r.lock);
            if (void *p = take_cached(r, length)) {
                return p;
            }
        } catch (...) {
            return nullptr;
        }
    }
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    if (length >= kHugePageThreshold) {
        (void)madvise(p, length, MADV_HUGEPAGE);
    }
#endif
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.regions.emplace(p, length);
    } catch (...) {
        munmap(p, length);
        return nullptr;
    }
    return p;
}

void pxkmem_free(void *p) noexcept {
    if (p == nullptr) {
        return;
    }
    int apiRet = NO_ERROR;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.regions.find(p);
        if (it == r.regions.end()) {
            apiRet = EINVAL;
        } else {
            const std::size_t length = it->second;
            r.regions.erase(it);
            if (!keep_cached(r, p, length) && munmap(p, length) != 0) {
                apiRet = errno;
            }
        }
    }
    if (apiRet != NO_ERROR) {
        release_failed();
    }
}

void pxkmem_release_cache() noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (CachedBlock &b : r.cache) {
        if (b.p != nullptr) {
            (void)munmap(b.p, b.length);
            b = CachedBlock{};
        }
    }
}

std::size_t pxkmem_cached_bytes() noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return cached_bytes(r);
}

std::size_t pxkmem_live_blocks() noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.regions.size();
}

} // namespace pxkfuncs
