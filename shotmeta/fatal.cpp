// fatal() and fatal_sys(): the message, the period and line end, and for
// fatal_sys the system's error line. errno is saved across the writes so that
// the text printed by perror belongs to the call that failed, not to stderr.
#include "fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace shotmeta {

namespace {

// Nothing is left to do if standard error itself fails, so its results are
// not looked at.
void write_message(const char *format, std::va_list args) {
    // The callers va_start the list; the analyser only sees this function.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    static_cast<void>(std::vfprintf(stderr, format, args));
    static_cast<void>(std::fwrite(".\n", 1, 2, stderr));
}

} // namespace

void fatal(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    std::exit(2);
}

void fatal_sys(const char *format, ...) {
    const int saved = errno;
    std::va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    errno = saved;
    std::perror("Error");
    std::exit(2);
}

} // namespace shotmeta
