// What a trace shows of a command line that carries a secret. remfile's
// protocol trace (REMFILE_TRACE=1) and xferlib's call trace (FtpTrace) both
// print command lines, and both must hide the same things, so the rule
// lives here once, header only, for the two libraries to share:
//
//   any word PASS or ACCT, in any case, anywhere in the line, hides the
//   rest of the line behind it: "PASS ********", "site pass ********".
//
// A word is a run of characters between spaces. Only the word itself
// counts: "PASSWD x" or "BYPASS x" show as they are.
#pragma once

#include "common/ascii.h"

#include <string>
#include <string_view>

namespace remfile {

// What a trace line shows in place of a password or an account.
inline constexpr std::string_view secret_mask = "********";

inline bool is_secret_verb(std::string_view word) {
    return common::equal_ignore_case(word, "PASS") || common::equal_ignore_case(word, "ACCT");
}

// `line` as a trace may show it.
inline std::string masked_command(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') {
            ++end;
        }
        if (end > at && is_secret_verb(line.substr(at, end - at))) {
            std::string shown(line.substr(0, end));
            if (end < line.size()) {
                shown += ' ';
                shown += secret_mask;
            }
            return shown;
        }
        at = end;
    }
    return std::string(line);
}

} // namespace remfile
