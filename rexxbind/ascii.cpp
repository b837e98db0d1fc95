#include "rexxbind/ascii.h"

#include <algorithm>

namespace rexxbind {

std::string ascii_uppercase(std::string_view text) {
    std::string out(text);
    ascii_uppercase_in_place(out.data(), out.size());
    return out;
}

void ascii_uppercase_in_place(char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = ascii_upper(text[i]);
    }
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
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

bool prefix_matches_ignore_case(std::string_view text, std::string_view word) {
    const std::size_t n = std::min(text.size(), word.size());
    return equal_ignore_case(text.substr(0, n), word.substr(0, n));
}

} // namespace rexxbind
