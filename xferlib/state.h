// The state of the FTP functions, shared by the handler files.
//
// Every piece of it is per thread: Regina runs each interpreter instance
// (each RexxStart) in the thread that started it, and two such threads
// keep their own log-on settings, transfer type, trace switch and reply
// buffer, as remfile keeps their own connection and error number. A new
// thread starts with the placeholder settings. Calls of one thread come one
// at a time, so nothing here is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace xferlib {

// Longest text a setting, a reply or a listing line holds.
inline constexpr std::size_t kSettingMax = 199;
inline constexpr int kBufferSize = 199;

// Environment variable that supplies the placeholder password in force until
// FtpSetUser sets one; unset or empty means "PASSWORD".
inline constexpr const char *kPasswordVariable = "XFERLIB_PASSWORD";

// Log-on settings passed to every remfile call that takes them.
extern thread_local std::string GpszHost;
extern thread_local std::string GpszUserid;
extern thread_local std::string GpszPassword;
extern thread_local std::string GpszAccount;

// Current transfer type as remfile takes it (1 ASCII, 3 binary).
extern thread_local int32_t GiBinary;

// Trace switch: when not 0, each remfile call writes one line to stderr.
extern thread_local int32_t GiTrace;

// Copy of ftperrno taken just before a trace line.
extern thread_local int16_t Gfe;

// Reply and listing-line buffer; every fill is given the size 199.
extern thread_local char GpszBuffer[200];

// True from a call refused before reaching remfile (an argument holding NUL)
// until the next remfile call: FtpReply then answers "" rather than the
// reply to an earlier command, which would explain the wrong failure.
extern thread_local bool GbReplyWithheld;

// Why the call that set GbReplyWithheld failed: FtpErrorText answers it in
// place of remfile's reason until the next remfile call.
extern thread_local std::string GsRefusal;

// A call refused by xferlib itself, before remfile: FtpReply answers "" and
// FtpErrorText `why` until the next remfile call.
void refused_before_remfile(std::string_view why);

// Notes that a remfile call was made (its reply, if any, is what FtpReply
// gives). trace_call does it too.
inline void remfile_called() {
    GbReplyWithheld = false;
    GsRefusal.clear();
}

// Empties the four log-on settings (FtpLogoff).
void clear_settings();

// Takes the copy of ftperrno a trace line prints and tells whether tracing
// is on.
bool tracing();

// After a remfile call: remfile_called(), and when tracing is on, the
// trace line of the call: its result, the
// entry's name, the four settings (the password masked), then `args`, and
// "; FTPERRNO = " with the error number.
void trace_call(int rc, std::string_view entry, std::initializer_list<std::string_view> args);

// The elements a listing file yields: its lines without their line end, in
// pieces of at most 198 characters (a longer line continues in the next
// piece; a line of a whole multiple of 198 yields an empty one for its end).
std::vector<std::string> read_listing(std::FILE *file);
// The same pieces, each handed to `take` as it is read (through
// GpszBuffer, so valid until the next piece); returns their count.
std::size_t for_each_listing_piece(std::FILE *file, const std::function<void(const char *)> &take);

// A string for a trace line: "(null)" for a null pointer.
inline const char *shown(const char *text) {
    return text != nullptr ? text : "(null)";
}

} // namespace xferlib
