// The one formatter of the lines a library writes to standard error while
// the caller has tracing on: "<result> = <callee>(<arg>,<arg>,...)<tail>".
// A line goes out in a single write, so lines of interpreter threads that
// trace at the same time never interleave.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace rexxbind {

std::string call_line(long result, std::string_view callee, std::span<const std::string_view> args,
                      std::string_view tail);

// Writes `line` to `stream` with one call and flushes it.
void write_line(std::FILE *stream, std::string_view line);

} // namespace rexxbind
