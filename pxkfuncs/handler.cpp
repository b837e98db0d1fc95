// The common frame of every handler: preset, argument count, exception
// barrier.
#include "handler.h"

#include <exception>
#include <new>

namespace pxkfuncs {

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
