#include "rexxbind/numbers.h"

#include "common/ascii.h"

#include <climits>
#include <cstdint>

namespace rexxbind {

namespace {

// The white space of the C locale; the libraries never follow another.
constexpr bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A digit's value in any base up to 16; 99 (no base's digit) otherwise.
int digit_value(char c) {
    const int value = common::hex_digit_value(c);
    return value >= 0 ? value : 99;
}

// Digits of `base` from `pos` on, accumulated while the magnitude can still
// fit an int of either sign; `overflow` once it cannot. Returns how many
// digits were read.
std::size_t read_digits(std::string_view text, std::size_t &pos, int base, std::int64_t &magnitude,
                        bool &overflow) {
    constexpr std::int64_t limit = static_cast<std::int64_t>(INT_MAX) + 1; // |INT_MIN|
    std::size_t count = 0;
    for (; pos < text.size(); ++pos, ++count) {
        const int d = digit_value(text[pos]);
        if (d >= base) {
            break;
        }
        if (!overflow) {
            magnitude = magnitude * base + d;
            if (magnitude > limit) {
                overflow = true;
            }
        }
    }
    return count;
}

// The signed value, or empty when it lies outside int.
std::optional<int> signed_value(std::int64_t magnitude, bool negative, bool overflow) {
    if (overflow) {
        return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Skips white space and an optional sign; answers whether it was a minus.
bool skip_space_and_sign(std::string_view text, std::size_t &pos) {
    while (pos < text.size() && is_c_space(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    return negative;
}

} // namespace

std::optional<int> parse_c_int(std::string_view text) {
    std::size_t pos = 0;
    const bool negative = skip_space_and_sign(text, pos);
    std::int64_t magnitude = 0;
    bool overflow = false;
    if (pos < text.size() && text[pos] == '0') {
        ++pos; // the 0 is a digit of its own: "0", "0x" and "08" all read 0
        if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
            ++pos;
            read_digits(text, pos, 16, magnitude, overflow);
        } else {
            read_digits(text, pos, 8, magnitude, overflow);
        }
        return signed_value(magnitude, negative, overflow);
    }
    if (read_digits(text, pos, 10, magnitude, overflow) == 0) {
        return std::nullopt;
    }
    return signed_value(magnitude, negative, overflow);
}

DecimalNumber parse_decimal(std::string_view text) {
    std::size_t pos = 0;
    const bool negative = skip_space_and_sign(text, pos);
    std::int64_t magnitude = 0;
    bool overflow = false;
    if (read_digits(text, pos, 10, magnitude, overflow) == 0) {
        // Nothing converted: strtoul leaves its end at the start of the text.
        return {0, text.empty()};
    }
    const std::optional<int> value = signed_value(magnitude, negative, overflow);
    if (!value) {
        return {0, false};
    }
    return {*value, pos == text.size()};
}

} // namespace rexxbind
