// Fatal-error reporting for shotmeta.
//
// Every error the program detects ends it at once: there is no recovery and
// no partial success. Both reporters write the message to standard error and
// add the period and line end themselves, so callers pass the message without
// its final ".". The process then exits with status 2 through exit(), which
// runs the handler that removes an unfinished temporary file.
#pragma once

namespace shotmeta {

// Writes the formatted message and ".\n" to standard error, then exit(2).
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// For a failed library call: as fatal, then a second line "Error: " and the
// system's text for the errno that was current when it was called.
[[noreturn]] void fatal_sys(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace shotmeta
