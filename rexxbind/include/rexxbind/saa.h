// The parts of Regina's SAA interface the two function libraries use:
// counted strings, variable-pool requests, function registration and the
// interpreter's allocator. Include this instead of <rexxsaa.h> so every file
// asks for the same sections.
#pragma once

#define INCL_RXSHV
#define INCL_RXFUNC
#include <rexxsaa.h>

namespace rexxbind {

// Return codes of an external function: 0 the result is the value, 40 the
// interpreter raises REXX error 40 (incorrect call to routine) and ignores
// the result.
inline constexpr APIRET kDone = 0;
inline constexpr APIRET kIncorrectCall = 40;

} // namespace rexxbind
