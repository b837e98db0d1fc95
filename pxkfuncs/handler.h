// The shape every handler shares, so the call conventions live in one place.
//
// A handler is written as a body `APIRET body(Call &call)` plus one line
//
//     PXKFUNCS_DEFINE_HANDLER(PXK_FILEHEADER, "ERROR", 3, 4, file_header)
//
// which defines the exported entry point: it presets the result, answers 40
// for an argument count outside [min, max] before anything else happens,
// runs the body and catches every exception there (std::bad_alloc becomes
// "ERROR: Out of memory"; anything else leaves "ERROR"), so nothing is thrown
// across the C ABI. Bodies read arguments with call.arg(i) (numbered from 1;
// an omitted argument reads as the empty text) and write their answer with
// call.set_result(). They return kDone (0) or kIncorrectCall (40); the
// transfer functions' Step converts with finish().
//
// Arguments and the result go through the REXX binding layer shared with
// xferlib (rexxbind): the result is never cut, however long.
#pragma once

#include "rexx_api.h"

#include "rexxbind/args.h"
#include "rexxbind/result.h"

#include <string>
#include <string_view>

#if defined(__GNUC__)
#define PXKFUNCS_EXPORT __attribute__((visibility("default")))
#else
#define PXKFUNCS_EXPORT
#endif

namespace pxkfuncs {

// Return codes of a handler: 0 the result is the value, 40 the interpreter
// raises REXX error 40 (incorrect call to routine) and ignores the result.
inline constexpr APIRET kDone = rexxbind::kDone;
inline constexpr APIRET kIncorrectCall = rexxbind::kIncorrectCall;

// How a step that reads or writes the caller's variables came out.
enum class Step {
    done,           // go on
    failed,         // the error result is written; the handler returns 0
    incorrect_call, // the handler returns 40
};

// The return code that ends a handler after a step that did not succeed.
constexpr APIRET finish(Step step) {
    return step == Step::incorrect_call ? kIncorrectCall : kDone;
}

class Call {
  public:
    // The result buffer's size is its length on entry, as the interpreter
    // hands it over.
    Call(ULONG argc, PRXSTRING argv, PRXSTRING result) : args_(argc, argv), result_(result) {}

    ULONG count() const { return args_.count(); }

    // Argument `index` (from 1) as a text: up to its first NUL byte or its
    // length, whichever comes first. An omitted argument (null string
    // pointer) and an index beyond the count read as the empty text.
    std::string arg(ULONG index) const { return args_.text_to_nul(index); }

    // Makes `text` the result, whole: in the interpreter's buffer when it
    // fits, else in a block of the interpreter's allocator.
    void set_result(std::string_view text) { (void)result_.set(text); }

    // set_result(text) and Step::failed, for `return call.fail("ERROR: ...")`.
    Step fail(std::string_view text) {
        set_result(text);
        return Step::failed;
    }

  private:
    rexxbind::Arguments args_;
    rexxbind::Result result_;
};

using HandlerBody = APIRET (*)(Call &call);

// The common frame of every entry point (see the top of this file).
APIRET run_handler(ULONG argc, PRXSTRING argv, PRXSTRING result, std::string_view preset, ULONG min_args,
                   ULONG max_args, HandlerBody body) noexcept;

} // namespace pxkfuncs

// Declares an exported handler with the interpreter's signature.
#define PXKFUNCS_DECLARE_HANDLER(EXPORT_NAME)                                                                \
    extern "C" PXKFUNCS_EXPORT APIRET APIENTRY EXPORT_NAME(PCSZ name, ULONG argc, PRXSTRING argv,            \
                                                           PCSZ queue, PRXSTRING result)

// Defines an exported handler around `BODY` (see the top of this file).
#define PXKFUNCS_DEFINE_HANDLER(EXPORT_NAME, PRESET, MIN_ARGS, MAX_ARGS, BODY)                               \
    extern "C" PXKFUNCS_EXPORT APIRET APIENTRY EXPORT_NAME(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,           \
                                                           PRXSTRING result) {                               \
        return ::pxkfuncs::run_handler(argc, argv, result, PRESET, MIN_ARGS, MAX_ARGS, BODY);                \
    }
