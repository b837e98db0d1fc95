// Read access to the arguments of one external-function call, numbered
// from 1 as REXX's ARG(n) numbers them.
//
// A REXX string is counted and may hold any byte, NUL included. Code that
// passes an argument on as a C string would silently cut it at the first
// NUL, so holds_nul() lets a caller refuse such an argument first.
#pragma once

#include "rexxbind/saa.h"

#include <string>
#include <string_view>

namespace rexxbind {

class Arguments {
  public:
    Arguments(ULONG argc, PRXSTRING argv) : argc_(argv != nullptr ? argc : 0), argv_(argv) {}

    ULONG count() const { return argc_; }

    // Within the count and not omitted (an omitted argument has no string).
    bool given(ULONG n) const { return n >= 1 && n <= argc_ && argv_[n - 1].strptr != nullptr; }

    // Given and not empty.
    bool present(ULONG n) const { return given(n) && argv_[n - 1].strlength > 0; }

    // The whole counted text ("" for an omitted argument or one beyond the
    // count).
    std::string_view view(ULONG n) const {
        return given(n) ? std::string_view(argv_[n - 1].strptr, argv_[n - 1].strlength) : std::string_view{};
    }

    // The text up to its first NUL byte, as a C string reader sees it.
    std::string text_to_nul(ULONG n) const {
        const std::string_view whole = view(n);
        return std::string(whole.substr(0, whole.find('\0')));
    }

    bool holds_nul(ULONG n) const { return view(n).find('\0') != std::string_view::npos; }

    // True when the count lies within [min, max]; a handler returns
    // kIncorrectCall otherwise.
    bool count_within(ULONG min, ULONG max) const { return argc_ >= min && argc_ <= max; }

  private:
    ULONG argc_;
    PRXSTRING argv_;
};

} // namespace rexxbind
