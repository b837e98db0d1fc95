// The common frame of every handler: preset, argument count, exception
// barrier; and the argument and result access of Call.
#include "handler.h"

#include <cstring>
#include <exception>
#include <new>

namespace pxkfuncs {

std::string Call::arg(ULONG index) const {
    if (index < 1 || index > argc_ || argv_ == nullptr) {
        return {};
    }
    const RXSTRING &a = argv_[index - 1];
    if (a.strptr == nullptr) {
        return {};
    }
    // Handlers treat arguments as NUL-terminated texts; bounding by the
    // length as well keeps an unterminated string from being overrun.
    const char *end = static_cast<const char *>(std::memchr(a.strptr, '\0', a.strlength));
    return std::string(a.strptr, end != nullptr ? static_cast<std::size_t>(end - a.strptr) : a.strlength);
}

void Call::set_result(std::string_view text) {
    if (result_ == nullptr || result_->strptr == nullptr || capacity_ == 0) {
        return;
    }
    std::size_t n = text.size();
    if (n > capacity_ - 1) {
        n = capacity_ - 1;
    }
    std::memcpy(result_->strptr, text.data(), n);
    result_->strptr[n] = '\0';
    result_->strlength = static_cast<ULONG>(n);
}

APIRET run_handler(ULONG argc, PRXSTRING argv, PRXSTRING result, std::string_view preset, ULONG min_args,
                   ULONG max_args, HandlerBody body) noexcept {
    Call call(argc, argv, result);
    call.set_result(preset);
    if (argc < min_args || argc > max_args) {
        return kIncorrectCall;
    }
    try {
        return body(call);
    } catch (const std::bad_alloc &) {
        call.set_result("ERROR: Out of memory");
    } catch (...) {
        call.set_result("ERROR");
    }
    return kDone;
}

} // namespace pxkfuncs
