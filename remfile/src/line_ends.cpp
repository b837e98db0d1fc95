/*
 * Converts line ends chunk by chunk, using memchr to jump from one CR or LF to the next and
 * copying the runs between them. CrlfToLf carries state between convert() calls in held_cr_, so
 * one object serves one stream, and finish() must come last to give out a CR still held.
 */
#include "line_ends.h"

#include <cstring>

namespace remfile {

void CrlfToLf::convert(const char *data, std::size_t size, std::string &out) {
    out.clear();
    out.reserve(size + 1);
    std::size_t i = 0;
    // Chunks "a\r" and "\nb" give "a" and "\nb"; were the second one "b", the CR would be put back
    // before it.
    if (held_cr_ && size > 0) {
        held_cr_ = false;
        if (data[0] != '\n') {
            out += '\r';
        }
    }
    while (i < size) {
        const void *cr = std::memchr(data + i, '\r', size - i);
        const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - data) : size;
        out.append(data + i, stop - i);
        if (stop == size) {
            break;
        }
        if (stop + 1 == size) {
            held_cr_ = true; // is it the CR of a CR LF? the next chunk tells
            break;
        }
        if (data[stop + 1] != '\n') {
            out += '\r';
        }
        i = stop + 1;
    }
}

void CrlfToLf::finish(std::string &out) {
    out.clear();
    if (held_cr_) {
        out += '\r';
        held_cr_ = false;
    }
}

void lf_to_crlf(const char *data, std::size_t size, std::string &out) {
    out.clear();
    out.reserve(size + size / 16 + 16);
    std::size_t i = 0;
    while (i < size) {
        const void *lf = std::memchr(data + i, '\n', size - i);
        const std::size_t stop = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - data) : size;
        out.append(data + i, stop - i);
        if (stop == size) {
            break;
        }
        out += "\r\n";
        i = stop + 1;
    }
}

} // namespace remfile
