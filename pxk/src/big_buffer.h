// Uninitialised scratch bytes of a picture's size (a whole file read into
// memory, raw PNG rows) straight from the kernel, offered transparent huge
// pages: a 72 MB buffer then costs a few dozen page faults instead of
// about 18000, each of which the kernel must also clear. Smaller buffers
// come from the heap. Throws std::bad_alloc when there is no memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace pxk {

class BigBuffer {
  public:
    BigBuffer() = default;
    explicit BigBuffer(std::size_t size) : size_(size) {
        if (size >= kMapped) {
            void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            (void)madvise(p, size, MADV_HUGEPAGE);
#endif
            data_ = static_cast<std::uint8_t *>(p);
        } else {
            data_ = new std::uint8_t[size == 0 ? 1 : size];
        }
    }
    BigBuffer(BigBuffer &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    BigBuffer &operator=(BigBuffer &&other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    BigBuffer(const BigBuffer &) = delete;
    BigBuffer &operator=(const BigBuffer &) = delete;
    ~BigBuffer() {
        release();
    }
    std::uint8_t *data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }

  private:
    static constexpr std::size_t kMapped = std::size_t{2} << 20;
    void release() noexcept {
        if (data_ == nullptr)
            return;
        if (size_ >= kMapped)
            (void)munmap(data_, size_);
        else
            delete[] data_;
        data_ = nullptr;
    }
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace pxk
