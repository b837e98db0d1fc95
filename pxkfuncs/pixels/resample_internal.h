// What the resampler's files share besides resample.h: the pxkmem-backed
// array that gives its block back on every early return.
#pragma once

#include "pxkmem.h"

#include <cstdint>
#include <utility>

namespace pxkfuncs {

// Release of the blocks this file takes from pxkmem, so that every early
// return gives them back.
template <typename T> struct PxkArray {
    T *data = nullptr;
    PxkArray() = default;
    explicit PxkArray(std::int64_t count)
        : data(count < 0 || count > INT32_MAX / static_cast<std::int64_t>(sizeof(T))
                   ? nullptr
                   : static_cast<T *>(pxkmem_alloc(count * static_cast<std::int64_t>(sizeof(T))))) {}
    ~PxkArray() { pxkmem_free(data); }
    PxkArray(const PxkArray &) = delete;
    PxkArray &operator=(const PxkArray &) = delete;
    PxkArray &operator=(PxkArray &&other) noexcept {
        std::swap(data, other.data);
        return *this;
    }
    T *release() {
        T *p = data;
        data = nullptr;
        return p;
    }
};

} // namespace pxkfuncs
