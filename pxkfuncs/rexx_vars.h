// Access to the calling REXX program's variables, and the number and name
// rules every handler shares.
//
// Handlers set a variable with set_rexx_variable/set_rexx_text and read one
// with fetch_rexx_text (numbers, names) or fetch_rexx_bytes (pixel data).
// All requests use symbolic names, so the interpreter substitutes tails as
// it would in the caller's source (IMG.I.RED with I = 3 is IMG.3.RED).
// Stem variables are named stem_name(stem, tail): IMG and IMG. both give
// IMG.WIDTH. Numbers are read with parse_number (the C "%i" rule: decimal,
// 0x hexadecimal, leading-zero octal, trailing text ignored, nothing
// outside int) and written with format_number ("%i").
//
// Regina flags a fetch as truncated (RXSHV_TRUNC) when the value exactly
// fills the buffer it was given, so the fetches ask for one byte more than
// the longest value they accept and refuse a longer value themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pxkfuncs {

// Size of the text buffer for a number read from a variable: numbers of up
// to 19 characters are accepted.
inline constexpr std::size_t kNumberBufferSize = 20;

// Sets variable `name` to `length` bytes at `bytes` (any bytes, NUL
// included; the interpreter copies them). Fails only when no variable pool
// is available; a flagged name or a new variable still counts as set.
bool set_rexx_variable(const std::string &name, const void *bytes, std::size_t length);
bool set_rexx_text(const std::string &name, std::string_view text);

// Reads the value of `name` as a text of at most size - 1 characters into
// `buffer` (which holds `size` bytes) and terminates it. Fails for a
// variable without a value, an empty value, a longer value or a bad name.
bool fetch_rexx_text(const std::string &name, char *buffer, std::size_t size);

// Reads the value of `name` as raw bytes into `buffer`, accepting values of
// 1 to `size` bytes; a shorter value leaves the rest of the first `size`
// bytes zero. `buffer` must hold size + 1 bytes: the extra byte is where
// the interpreter's truncation check may write. Fails like fetch_rexx_text.
// On success `*length` (if given) is the value's length.
bool fetch_rexx_bytes(const std::string &name, void *buffer, std::size_t size, std::size_t *length = nullptr);

// The text between a stem argument and a tail: "" after a trailing period,
// else "." (an empty stem gets ".").
std::string_view stem_separator(std::string_view stem);

// stem + stem_separator(stem) + tail, e.g. ("IMG", "width") -> "IMG.width".
std::string stem_name(std::string_view stem, std::string_view tail);

// The "%i" forms: leading white space, optional sign, 0x/0X hex or
// leading-zero octal or decimal; characters after the number are ignored.
// Empty when no number could be converted or its value lies outside int
// (sscanf would wrap it: 4294967386 read as 90). REXX callers meet the C
// rule they may know from elsewhere.
std::optional<int> parse_number(std::string_view text);

// Signed decimal, as "%i" writes it.
std::string format_number(long value);

// fetch_rexx_text into a number buffer, then parse_number: empty on any
// failure of either.
std::optional<int> fetch_rexx_number(const std::string &name);

} // namespace pxkfuncs
