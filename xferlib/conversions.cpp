// The argument conversions of the REXX FTP functions (StripBlanks, RxVarSet,
// rxs2bin, rxs2long, int2rxs), the result every handler writes into the
// string the gateway owns, and the argument checks the handlers share.
// Numbers, variables, prefixes and case follow the REXX binding layer
// (rexxbind); what is kept here are this library's own rules.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"
#include "rexxbind/ascii.h"
#include "rexxbind/numbers.h"
#include "rexxbind/result.h"
#include "rexxbind/variables.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xferlib {

void StripBlanks(char *text) {
    if (text == nullptr) {
        return;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') {
        text[--length] = '\0';
    }
    std::size_t first = 0;
    while (text[first] == ' ') {
        ++first;
    }
    if (first > 0) {
        std::memmove(text, text + first, length - first + 1);
    }
}

void RxVarSet(char *stem, const char *tail, const char *value) {
    if (stem == nullptr) {
        return;
    }
    std::string composed;
    char *name = stem;
    if (tail != nullptr) {
        composed = std::string(stem) + tail;
        name = composed.data();
    }
    StripBlanks(name);
    (void)rexxbind::set_variable(name, value);
}

namespace {

// The argument text as a C string, with strlength kept in step after an
// in-place rewrite.
void resync_length(PRXSTRING argument) {
    argument->strlength = std::strlen(argument->strptr);
}

// The stripped, upper-cased text is a prefix of `word`, or begins with it.
bool prefix_of(const char *text, const char *word) {
    return rexxbind::prefix_matches_ignore_case(text, word);
}

} // namespace

// The result of the call under way in this thread: handlers write it, the
// gateway hands it over. A thread runs one call at a time.
std::string &call_result() {
    thread_local std::string text;
    return text;
}

int32_t rxs2bin(PRXSTRING argument, bool &error) {
    error = false;
    if (argument == nullptr || !present(*argument)) {
        error = true;
        return FTP_TYPE_BINARY;
    }
    StripBlanks(argument->strptr);
    resync_length(argument);
    rexxbind::ascii_uppercase_in_place(argument->strptr, argument->strlength);
    // A blank argument strips to "", which is a prefix of both words and so
    // reads as binary without an error.
    // IMAGE is FTP's own word for binary ("TYPE I"), and a script that
    // says so must not be told the word is unknown.
    if (prefix_of(argument->strptr, "BINARY") || prefix_of(argument->strptr, "IMAGE")) {
        return FTP_TYPE_BINARY;
    }
    if (prefix_of(argument->strptr, "ASCII")) {
        return FTP_TYPE_ASCII;
    }
    error = true;
    return FTP_TYPE_BINARY;
}

int32_t rxs2long(PRXSTRING argument, bool &valid) {
    if (argument == nullptr || !present(*argument)) {
        valid = false;
        return 0;
    }
    // A NUL would end the C string early: "5" || '00'x || "9" is no number.
    if (std::memchr(argument->strptr, '\0', argument->strlength) != nullptr) {
        valid = false;
        return 0;
    }
    StripBlanks(argument->strptr);
    resync_length(argument);
    // A minus sign gives the negative value ("-5" is -5); a value outside
    // int32_t is no number rather than a wrapped one.
    const rexxbind::DecimalNumber number = rexxbind::parse_decimal({argument->strptr, argument->strlength});
    valid = number.valid;
    return number.value;
}

void set_result(PRXSTRING result, std::string_view text) {
    std::string &stored = call_result();
    stored.assign(text);
    result->strptr = stored.data();
    result->strlength = static_cast<ULONG>(stored.size());
}

bool holds_nul(ULONG argc, PRXSTRING argv, ULONG used) {
    const rexxbind::Arguments args(argc, argv);
    for (ULONG n = 1; n <= argc && n <= used; ++n) {
        if (args.holds_nul(n)) {
            return true;
        }
    }
    return false;
}

void refused_before_remfile(std::string_view why) {
    GbReplyWithheld = true;
    GsRefusal.assign(why);
}

APIRET refuse_nul(PRXSTRING result, std::string_view failure) {
    ftperrno = FTPCOMMAND;
    refused_before_remfile("an argument holds a NUL byte, which would cut it short; nothing was sent");
    set_result(result, failure);
    return kCallOk;
}

void int2rxs(int32_t number, PRXSTRING result) {
    set_result(result, std::to_string(number));
}

bool has_text(const RXSTRING &arg) {
    if (arg.strptr == nullptr) {
        return false;
    }
    for (const char *p = arg.strptr; *p != '\0'; ++p) {
        if (*p != ' ') {
            return true;
        }
    }
    return false;
}

bool same_name(PCSZ called, const char *known) {
    return called != nullptr && rexxbind::equal_ignore_case(called, known);
}
} // namespace xferlib
