// Case folding for names and keywords the libraries compare: ASCII letters
// only, whatever the locale. std::toupper follows LC_CTYPE, and under
// tr_TR.UTF-8 "i" does not fold to "I", so a function name such as
// "FtpMkDir" would no longer match its table row.
#pragma once

#include <string>
#include <string_view>

namespace rexxbind {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with a-z replaced by A-Z, every other byte unchanged.
std::string ascii_uppercase(std::string_view text);

// Upper-cases a-z in place in `text`.
void ascii_uppercase_in_place(char *text, std::size_t length);

// Same length and the same bytes once A-Z and a-z are folded together.
bool equal_ignore_case(std::string_view a, std::string_view b);

// The first min(|text|, |word|) bytes of both agree without regard to
// ASCII case: every prefix of `word` matches, and so does any text that
// begins with the whole word. An empty text matches every word.
bool prefix_matches_ignore_case(std::string_view text, std::string_view word);

} // namespace rexxbind
