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

struct Registry {
    std::mutex lock;
    std::map<void *, std::size_t> regions;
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

} // namespace

void *pxkmem_alloc(std::int64_t size) noexcept {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX / 2) {
        return nullptr;
    }
    std::size_t length = size == 0 ? 1 : static_cast<std::size_t>(size);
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
            if (munmap(p, it->second) != 0) {
                apiRet = errno;
            }
            r.regions.erase(it);
        }
    }
    if (apiRet != NO_ERROR) {
        release_failed();
    }
}

std::size_t pxkmem_live_blocks() noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.regions.size();
}

} // namespace pxkfuncs
