// Case folding for names and keywords the REXX functions compare: ASCII
// letters only, whatever the locale (the rule of common/ascii.h, which the
// codec and FTP libraries follow too). std::toupper follows LC_CTYPE, and
// under tr_TR.UTF-8 "i" does not fold to "I", so a function name such as
// "FtpMkDir" would no longer match its table row. Here too is the REXX
// side's own rule for keyword arguments given by a prefix.
#pragma once

#include "common/ascii.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace rexxbind {

using common::ascii_lower;
using common::ascii_upper;
using common::ascii_uppercase;
using common::equal_ignore_case;

// Upper-cases a-z in place in `text`.
void ascii_uppercase_in_place(char *text, std::size_t length);

// The first min(|text|, |word|) bytes of both agree without regard to
// ASCII case: every prefix of `word` matches, and so does any text that
// begins with the whole word. An empty text matches every word.
bool prefix_matches_ignore_case(std::string_view text, std::string_view word);

} // namespace rexxbind
