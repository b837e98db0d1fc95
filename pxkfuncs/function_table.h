// The one table of the library's REXX functions: registration and
// deregistration walk it in order, and so do the tests. A row holds the
// mixed-case REXX name (also the entry-point name the interpreter resolves
// against the upper-case export) and the handler itself.
#pragma once

#include "rexx_api.h"

#include <span>

namespace pxkfuncs {

struct FunctionRow {
    const char *name;
    RexxFunctionHandler *handler;
};

// The rows in registration order.
std::span<const FunctionRow> function_table();

// The library's module name for registration: Regina maps it to
// libpxkfuncs.so on the library path.
inline constexpr const char *kModuleName = "PXKFUNCS";

} // namespace pxkfuncs
