// Variable-pool requests and the shared name and number rules; see
// rexx_vars.h for the contracts. The requests and the number conversion
// are the REXX binding layer's (rexxbind), shared with xferlib.
#include "rexx_vars.h"

#include "rexxbind/numbers.h"
#include "rexxbind/variables.h"

#include <cstdio>
#include <cstring>

namespace pxkfuncs {

bool set_rexx_variable(const std::string &name, const void *bytes, std::size_t length) {
    return rexxbind::set_variable(
        name, std::string_view(static_cast<const char *>(bytes), bytes != nullptr ? length : 0));
}

bool set_rexx_text(const std::string &name, std::string_view text) {
    return rexxbind::set_variable(name, text);
}

bool fetch_rexx_text(const std::string &name, char *buffer, std::size_t size) {
    if (size < 1 || buffer == nullptr) {
        return false;
    }
    std::memset(buffer, 0, size);
    // `size` bytes of room for at most size - 1 characters: a value that
    // would fill the room is flagged, and the terminator always fits.
    std::optional<std::size_t> length = rexxbind::fetch_variable(name, buffer, size - 1);
    if (!length) {
        return false;
    }
    buffer[*length] = '\0';
    return true;
}

bool fetch_rexx_bytes(const std::string &name, void *buffer, std::size_t size, std::size_t *length) {
    if (size < 1 || buffer == nullptr) {
        return false;
    }
    char *bytes = static_cast<char *>(buffer);
    std::optional<std::size_t> got = rexxbind::fetch_variable(name, bytes, size);
    if (!got) {
        return false;
    }
    // Only the part the value did not cover needs zeroing: a pixel buffer
    // is large, and touching it twice costs time.
    std::memset(bytes + *got, 0, size - *got);
    if (length != nullptr) {
        *length = *got;
    }
    return true;
}

std::string_view stem_separator(std::string_view stem) {
    return !stem.empty() && stem.back() == '.' ? std::string_view{} : std::string_view{"."};
}

std::string stem_name(std::string_view stem, std::string_view tail) {
    std::string name;
    std::string_view separator = stem_separator(stem);
    name.reserve(stem.size() + separator.size() + tail.size());
    name.append(stem).append(separator).append(tail);
    return name;
}

std::optional<int> parse_number(std::string_view text) {
    return rexxbind::parse_c_int(text);
}

std::string format_number(long value) {
    char buffer[32];
    (void)std::snprintf(buffer, sizeof buffer, "%li", value);
    return buffer;
}

std::optional<int> fetch_rexx_number(const std::string &name) {
    char buffer[kNumberBufferSize];
    if (!fetch_rexx_text(name, buffer, sizeof buffer)) {
        return std::nullopt;
    }
    return parse_number(buffer);
}

} // namespace pxkfuncs
