// The result string of one external-function call.
//
// The interpreter hands over a buffer whose size is the result's length on
// entry (Regina's holds 256 bytes). A text that does not fit is never cut:
// it goes into a block from RexxAllocateMemory, which the interpreter takes
// over and frees after the call. A handler may set its result several
// times (a preset, then the answer); a block of an earlier set that is no
// longer the result is given back at once.
#pragma once

#include "rexxbind/saa.h"

#include <string_view>

namespace rexxbind {

class Result {
  public:
    explicit Result(PRXSTRING target) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    // Makes `text` the result, whole, NUL-terminated. False only when no
    // memory was to be had; the result is then empty.
    bool set(std::string_view text) noexcept;

    std::string_view text() const noexcept;

  private:
    PRXSTRING target_;
    char *interpreter_buffer_; // the interpreter's own buffer, or null
    ULONG capacity_;           // its size in bytes
    char *block_ = nullptr;    // our RexxAllocateMemory block, when in use
    ULONG block_capacity_ = 0;
};

} // namespace rexxbind
