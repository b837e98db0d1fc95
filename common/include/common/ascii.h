// Case folding for names, keywords and protocol words: ASCII letters only,
// whatever the locale. std::toupper and std::tolower follow LC_CTYPE, and
// under tr_TR.UTF-8 "i" does not fold to "I", so "FtpMkDir", "PASS",
// "ftps://" or "index=" would stop matching.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z replaced by a-z (or a-z by A-Z), every other byte unchanged.
inline std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = ascii_lower(c);
    }
    return out;
}
inline std::string ascii_uppercase(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = ascii_upper(c);
    }
    return out;
}

// Same length and the same bytes once A-Z and a-z are folded together.
constexpr bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether `text` begins with `prefix`, ASCII case folded.
constexpr bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignore_case(text.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char l = ascii_lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

} // namespace common
