// pxkmem: the allocator of every buffer whose size follows from image
// dimensions (pixel data to and from REXX variables, transform outputs,
// intermediate images, scratch rows, filter tables). Small short-lived
// blocks, such as variable names, come from the ordinary heap instead, and
// a block of one allocator never goes to the other's release.
//
// Handlers allocate with pxkmem_alloc and release every block exactly once
// with pxkmem_free, or hold it in a PxkBuffer that does so. A block handed
// to the interpreter as a variable value is released after the request
// returns (the interpreter copies it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pxkfuncs {

// An uninitialised block of at least `size` bytes from the kernel's page
// allocator (or a large block released before and kept for reuse), or null (size below 0, or no memory). A size of
// 0 gives a valid, minimal block.
void *pxkmem_alloc(std::int64_t size) noexcept;

// Releases a block of pxkmem_alloc; null is ignored. A pointer that did not
// come from pxkmem_alloc, or one released before, is a broken invariant: the
// process stops with an assertion report.
void pxkmem_free(void *p) noexcept;

// Unmaps the large released blocks kept for reuse (at most two, at most
// 512 MiB together); PXK_DropFuncs calls it. Live blocks stay as they are.
void pxkmem_release_cache() noexcept;

// Bytes held by the released blocks kept for reuse.
std::size_t pxkmem_cached_bytes() noexcept;

// Blocks allocated and not yet released. LeakSanitizer does not see
// mappings, so the tests check with this that every handler path releases
// what it took.
std::size_t pxkmem_live_blocks() noexcept;

struct PxkmemDeleter {
    void operator()(void *p) const noexcept { pxkmem_free(p); }
};
using PxkBuffer = std::unique_ptr<unsigned char, PxkmemDeleter>;

// pxkmem_alloc wrapped in a PxkBuffer (null on failure).
inline PxkBuffer make_pxk_buffer(std::int64_t size) noexcept {
    return PxkBuffer(static_cast<unsigned char *>(pxkmem_alloc(size)));
}

} // namespace pxkfuncs
