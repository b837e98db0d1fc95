// Requests on the calling program's variable pool, one block each, by
// symbolic name (the interpreter substitutes tails as it would in the
// caller's source: LIST.I with I = 3 is LIST.3).
//
// Regina flags a fetch as truncated (RXSHV_TRUNC) when the value exactly
// fills the buffer it was given, so a fetch asks for one byte more than the
// longest value it accepts and refuses a longer value itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rexxbind {

// Sets `name` to the bytes of `value` (NUL included; the interpreter copies
// them). Fails only when no variable pool is available: a flagged name or a
// new variable still counts as set.
bool set_variable(std::string_view name, std::string_view value);

// Sets many variables in one request on the pool (a chain of blocks), as
// set_variable would one by one: a listing of a thousand entries is then
// one call into the interpreter, not five thousand. Each pair is a name
// and its value.
bool set_variables(const std::vector<std::pair<std::string, std::string>> &pairs);

// Fetches the value of `name` into `buffer`, which holds accept + 1 bytes
// (the extra byte is the room the truncation check needs). Answers the
// value's length: empty when the pool is missing, any flag is set (no
// value, truncated, bad name), the value is empty or longer than `accept`.
// The bytes beyond the value are left as they were.
std::optional<std::size_t> fetch_variable(std::string_view name, char *buffer, std::size_t accept);

} // namespace rexxbind
