/*
 * Folds ASCII case byte by byte, and compares keywords over their shared length only.
 */
#include "rexxbind/ascii.h"

#include <algorithm>

namespace rexxbind {

void ascii_uppercase_in_place(char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = ascii_upper(text[i]);
    }
}

bool prefix_matches_ignore_case(std::string_view text, std::string_view word) {
    // For "ab" and "ABCD" n is 2, so "ab" meets "AB" and matches.
    const std::size_t n = std::min(text.size(), word.size());
    return equal_ignore_case(text.substr(0, n), word.substr(0, n));
}

} // namespace rexxbind
