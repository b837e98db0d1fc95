/*
 * Each request is an SHVBLOCK that only points at its name and value, so those strings and buffers
 * must stay in place until RexxVariablePool returns. Lengths are checked against ULONG first,
 * because the blocks store them in that type. Setting counts as done unless the pool is
 * unavailable, while a fetch turns any flag into an empty answer.
 */
#include "rexxbind/variables.h"

#include "rexxbind/saa.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace rexxbind {

namespace {

constexpr std::size_t kMaxLength = std::numeric_limits<ULONG>::max();

// The interpreter takes a writable name; each request gets its own copy.
SHVBLOCK request_block(std::string &name, unsigned char code) {
    SHVBLOCK block{};
    block.shvnext = nullptr;
    block.shvcode = code;
    block.shvname.strptr = name.data();
    block.shvname.strlength = static_cast<ULONG>(name.size());
    block.shvnamelen = static_cast<ULONG>(name.size());
    return block;
}

} // namespace

bool set_variable(std::string_view name, std::string_view value) {
    if (name.size() > kMaxLength || value.size() > kMaxLength) {
        return false;
    }
    std::string name_copy(name);
    SHVBLOCK block = request_block(name_copy, RXSHV_SYSET);
    // The pool only reads the value; the cast is for the C struct.
    static char empty_value = '\0';
    block.shvvalue.strptr = value.empty() ? &empty_value : const_cast<char *>(value.data());
    block.shvvalue.strlength = static_cast<ULONG>(value.size());
    block.shvvaluelen = static_cast<ULONG>(value.size());
    return RexxVariablePool(&block) != RXSHV_NOAVL;
}

bool set_variables(const std::vector<std::pair<std::string, std::string>> &pairs) {
    if (pairs.empty()) {
        return true;
    }
    static char empty_value = '\0';
    std::vector<std::string> names;
    std::vector<SHVBLOCK> blocks;
    // The blocks point into the strings of names, so names must not reallocate: a short string may
    // keep its characters inside the object, and they would move with it.
    names.reserve(pairs.size());
    blocks.reserve(pairs.size());
    for (const auto &[name, value] : pairs) {
        if (name.size() > kMaxLength || value.size() > kMaxLength) {
            // No request has been made yet, so one oversized pair leaves the whole pool untouched.
            return false;
        }
        names.push_back(name);
        SHVBLOCK block = request_block(names.back(), RXSHV_SYSET);
        block.shvvalue.strptr = value.empty() ? &empty_value : const_cast<char *>(value.data());
        block.shvvalue.strlength = static_cast<ULONG>(value.size());
        block.shvvaluelen = static_cast<ULONG>(value.size());
        blocks.push_back(block);
    }
    // Linked only now that the vector is complete; the last block keeps its null shvnext, which
    // ends the chain.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        blocks[i].shvnext = &blocks[i + 1];
    }
    return RexxVariablePool(blocks.data()) != RXSHV_NOAVL;
}

std::optional<std::size_t> fetch_variable(std::string_view name, char *buffer, std::size_t accept) {
    // The test on accept includes equality, since accept + 1 must still fit a ULONG.
    if (buffer == nullptr || name.size() > kMaxLength || accept >= kMaxLength) {
        return std::nullopt;
    }
    std::string name_copy(name);
    SHVBLOCK block = request_block(name_copy, RXSHV_SYFET);
    block.shvvalue.strptr = buffer;
    // With accept 10 the pool is offered 11 bytes: a value of 10 leaves one free and is not
    // flagged, while one of 11 fills the room and is refused.
    block.shvvalue.strlength = static_cast<ULONG>(accept + 1);
    block.shvvaluelen = static_cast<ULONG>(accept + 1);
    if (RexxVariablePool(&block) == RXSHV_NOAVL) {
        return std::nullopt;
    }
    if (block.shvret != 0 || block.shvvalue.strptr == nullptr || block.shvvalue.strlength == 0) {
        return std::nullopt;
    }
    // The interpreter might one day fill the room without flagging it; the
    // limit is ours to keep either way.
    if (block.shvvalue.strlength > accept) {
        return std::nullopt;
    }
    return block.shvvalue.strlength;
}

} // namespace rexxbind
