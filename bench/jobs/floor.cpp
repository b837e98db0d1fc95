// The floor of a whole job inside Regina: two external functions that do
// only the variable-pool traffic our handlers cannot avoid, with the same
// requests the handlers make (rexxbind), and no image work at all.
//
//   FloorSet(name, size)    sets variable `name` to `size` bytes
//   FloorFetch(name, size)  fetches `name` (at most `size` bytes) and
//                           answers its length
//
// floor.rexx runs a job's script with each pxk call replaced by these, so
// its time is what no implementation of those calls can beat. The bytes
// come from, and go to, one buffer kept for the whole process, already
// touched: the floor pays none of the page clearing a fresh block costs.
#include "rexxbind/saa.h"
#include "rexxbind/variables.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<char> &scratch(std::size_t size) {
    static std::vector<char> buffer;
    if (buffer.size() < size + 1)
        buffer.resize(size + 1, '\x5a');
    return buffer;
}

std::string_view arg(PRXSTRING argv, ULONG i) {
    return {argv[i].strptr, static_cast<std::size_t>(argv[i].strlength)};
}

bool parse_size(std::string_view text, std::size_t &size) {
    const std::string s(text);
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0')
        return false;
    size = static_cast<std::size_t>(v);
    return true;
}

void answer(PRXSTRING result, std::size_t value) {
    // The interpreter gives a result buffer of 256 bytes.
    result->strlength = static_cast<std::size_t>(std::snprintf(result->strptr, 256, "%zu", value));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) APIRET APIENTRY FLOORSET(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 2 || !parse_size(arg(argv, 1), size))
        return rexxbind::kIncorrectCall;
    std::vector<char> &b = scratch(size);
    if (!rexxbind::set_variable(arg(argv, 0), std::string_view(b.data(), size)))
        return rexxbind::kIncorrectCall;
    answer(result, size);
    return rexxbind::kDone;
}

__attribute__((visibility("default"))) APIRET APIENTRY FLOORFETCH(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                  PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 2 || !parse_size(arg(argv, 1), size))
        return rexxbind::kIncorrectCall;
    std::vector<char> &b = scratch(size);
    const auto got = rexxbind::fetch_variable(arg(argv, 0), b.data(), size);
    if (!got)
        return rexxbind::kIncorrectCall;
    answer(result, *got);
    return rexxbind::kDone;
}

} // extern "C"
