/*
 * Chooses, on each set, between the interpreter's buffer and one block of its own, then points the
 * target at the chosen memory. Nothing is freed on destruction, because a block still in use at
 * the end belongs to the interpreter.
 */
#include "rexxbind/result.h"

#include <cstring>
#include <limits>

namespace rexxbind {

Result::Result(PRXSTRING target) noexcept
    : target_(target), interpreter_buffer_(target != nullptr ? target->strptr : nullptr),
      capacity_(target != nullptr && target->strptr != nullptr ? target->strlength : 0) {}

bool Result::set(std::string_view text) noexcept {
    if (target_ == nullptr) {
        return false;
    }
    // Keeps room for the NUL, so that the size plus one cannot wrap to 0 in a ULONG.
    if (text.size() >= std::numeric_limits<ULONG>::max()) {
        target_->strlength = 0;
        return false;
    }
    const auto needed = static_cast<ULONG>(text.size() + 1);
    char *destination = nullptr;
    // With 256 bytes, 255 characters plus the NUL still fit; 256 characters need a block. A null
    // buffer has capacity 0 and is never chosen.
    if (needed <= capacity_) {
        destination = interpreter_buffer_;
    } else if (block_ != nullptr && needed <= block_capacity_) {
        destination = block_;
    } else {
        auto *fresh = static_cast<char *>(RexxAllocateMemory(needed));
        if (fresh == nullptr) {
            // The target leaves the old block before that is freed, so it never points at released
            // memory.
            target_->strptr = interpreter_buffer_;
            target_->strlength = 0;
            if (block_ != nullptr) {
                RexxFreeMemory(block_);
                block_ = nullptr;
            }
            return false;
        }
        if (block_ != nullptr) {
            RexxFreeMemory(block_);
        }
        block_ = fresh;
        block_capacity_ = needed;
        destination = fresh;
    }
    if (destination == interpreter_buffer_ && block_ != nullptr) {
        // Back in the interpreter's buffer: our block is no longer the result.
        RexxFreeMemory(block_);
        block_ = nullptr;
        block_capacity_ = 0;
    }
    if (!text.empty()) {
        std::memcpy(destination, text.data(), text.size());
    }
    destination[text.size()] = '\0';
    target_->strptr = destination;
    target_->strlength = static_cast<ULONG>(text.size());
    return true;
}

std::string_view Result::text() const noexcept {
    if (target_ == nullptr || target_->strptr == nullptr) {
        return {};
    }
    return {target_->strptr, target_->strlength};
}

} // namespace rexxbind
