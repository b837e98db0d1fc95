/*
 * Builds a trace line in memory first, so that it can be handed over whole; with result 0, callee
 * f and arguments a and b it begins "0 = f(a,b)".
 */
#include "rexxbind/trace_line.h"

namespace rexxbind {

std::string call_line(long result, std::string_view callee, std::span<const std::string_view> args,
                      std::string_view tail) {
    std::string line = std::to_string(result);
    line.append(" = ").append(callee).push_back('(');
    bool first = true;
    for (std::string_view arg : args) {
        if (!first) {
            line.push_back(',');
        }
        first = false;
        line.append(arg);
    }
    line.push_back(')');
    // No newline is added here; the line ends with whatever the tail holds.
    line.append(tail);
    return line;
}

void write_line(std::FILE *stream, std::string_view line) {
    (void)std::fwrite(line.data(), 1, line.size(), stream);
    (void)std::fflush(stream);
}

} // namespace rexxbind
