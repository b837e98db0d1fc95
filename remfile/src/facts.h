// What a server tells about one remote file, whatever the protocol that
// asked: the parsers of FTP listings (listing_parser.h) fill it, and so may
// any other backend behind the entries. Unknown facts stay unknown rather
// than guessed: an empty time, a size of -1, an empty permission text.
#pragma once

#include "remfile.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace remfile {

enum class FileType {
    Unknown = FTP_FILE_UNKNOWN,
    File = FTP_FILE_FILE,
    Dir = FTP_FILE_DIR,
    Link = FTP_FILE_LINK,
    Other = FTP_FILE_OTHER
};

struct RemoteFacts {
    std::string name; // as the server sent it, never cut
    FileType type = FileType::Unknown;
    std::int64_t size = -1;              // bytes; -1 unknown
    std::optional<std::time_t> modified; // UTC seconds
    std::string perm;                    // "rw-r--r--", or RFC 3659 letters ("adfrw"); empty unknown
};

// "YYYY-MM-DDTHH:MM:SSZ", or "" for no time.
std::string iso_utc(const std::optional<std::time_t> &t);

// Seconds since the epoch of a UTC calendar time; nothing for a date that
// does not exist (month 13, 31 April, 25:00).
std::optional<std::time_t> utc_time(int year, int month, int day, int hour, int minute, int second);

// The MDTM / MLSD "modify" form: YYYYMMDDHHMMSS, optionally followed by
// ".sss" (fractions dropped). Nothing when the text is not that.
std::optional<std::time_t> parse_timeval(std::string_view text);

// The C form of the facts (remfile.h). A permission text that does not fit
// is left empty rather than cut.
void to_c(const RemoteFacts &f, ftp_file_info &out);

} // namespace remfile
