// Variable-pool requests (one block each, symbolic names) and the shared
// name and number rules; see rexx_vars.h for the contracts.
#include "rexx_vars.h"

#include "rexx_api.h"

#include <cstdio>
#include <cstring>

namespace pxkfuncs {

namespace {

// Runs one symbolic fetch of `name` into `buffer` with `request` bytes of
// room. Answers the value's length, or empty when the pool is missing, any
// flag is set (no value, truncated, bad name), the pointer is gone, the
// value is empty or longer than `accept` bytes.
std::optional<std::size_t> fetch_value(const std::string &name, char *buffer, std::size_t request,
                                       std::size_t accept) {
    if (buffer == nullptr || request == 0 || request > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    // The interpreter takes a writable name; keep our own copy.
    std::string name_copy = name;
    SHVBLOCK block{};
    block.shvnext = nullptr;
    block.shvcode = RXSHV_SYFET;
    block.shvname.strptr = name_copy.data();
    block.shvname.strlength = static_cast<ULONG>(name_copy.size());
    block.shvnamelen = static_cast<ULONG>(name_copy.size());
    block.shvvalue.strptr = buffer;
    block.shvvalue.strlength = static_cast<ULONG>(request);
    block.shvvaluelen = static_cast<ULONG>(request);
    if (RexxVariablePool(&block) == RXSHV_NOAVL) {
        return std::nullopt;
    }
    if (block.shvret != 0 || block.shvvalue.strptr == nullptr || block.shvvalue.strlength == 0) {
        return std::nullopt;
    }
    // The interpreter might one day fill the buffer without flagging it;
    // the limit is ours to keep either way.
    if (block.shvvalue.strlength > accept) {
        return std::nullopt;
    }
    return block.shvvalue.strlength;
}

} // namespace

bool set_rexx_variable(const std::string &name, const void *bytes, std::size_t length) {
    if (length > 0xFFFFFFFFu) {
        return false;
    }
    std::string name_copy = name;
    SHVBLOCK block{};
    block.shvnext = nullptr;
    block.shvcode = RXSHV_SYSET;
    block.shvname.strptr = name_copy.data();
    block.shvname.strlength = static_cast<ULONG>(name_copy.size());
    block.shvnamelen = static_cast<ULONG>(name_copy.size());
    // The pool only reads the value; the cast is for the C struct.
    static char empty_value = '\0';
    block.shvvalue.strptr = bytes != nullptr ? static_cast<char *>(const_cast<void *>(bytes)) : &empty_value;
    block.shvvalue.strlength = static_cast<ULONG>(length);
    block.shvvaluelen = static_cast<ULONG>(length);
    return RexxVariablePool(&block) != RXSHV_NOAVL;
}

bool set_rexx_text(const std::string &name, std::string_view text) {
    return set_rexx_variable(name, text.data(), text.size());
}

bool fetch_rexx_text(const std::string &name, char *buffer, std::size_t size) {
    if (size < 1 || buffer == nullptr) {
        return false;
    }
    std::memset(buffer, 0, size);
    // `size` bytes of room for at most size - 1 characters: a value that
    // would fill the room is flagged, and the terminator always fits.
    std::optional<std::size_t> length = fetch_value(name, buffer, size, size - 1);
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
    std::optional<std::size_t> got = fetch_value(name, bytes, size + 1, size);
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
    std::string copy(text);
    int value = 0;
    // sscanf on purpose: "%i" with its prefixes and trailing text is the rule.
    if (std::sscanf(copy.c_str(), "%i", &value) != 1) { // NOLINT(cert-err34-c)
        return std::nullopt;
    }
    return value;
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
