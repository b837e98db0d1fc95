// The shared half of the REXX FTP functions: argument conversions, the
// FTPERRNO names, the function table, the gateway and the load, drop and
// version functions.
//
// Every registered REXX name leads to FTPFUNCTIONGATEWAY. The gateway resets
// the error state, finds the row of the called name and hands the call on.
// Handlers work on private, NUL-terminated, writable copies of the arguments
// and write their result into a string the gateway owns: the interpreter's
// own argument strings are never rewritten (they may be its variables'
// storage), and a result is never cut, however small a buffer the
// interpreter supplied.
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

// ---- conversions -----------------------------------------------------------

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

// The result of the call under way in this thread: handlers write it, the
// gateway hands it over. A thread runs one call at a time.
std::string &call_result() {
    thread_local std::string text;
    return text;
}

} // namespace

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

std::string ftp_errno_text(int number) {
    static constexpr std::array<const char *, 13> names = {
        "FTPSERVICE",   "FTPHOST",       "FTPSOCKET",   "FTPCONNECT", "FTPLOGIN",
        "FTPABORT",     "FTPLOCALFILE",  "FTPDATACONN", "FTPCOMMAND", "FTPPROXYTHIRD",
        "FTPNOPRIMARY", "FTPNOXLATETBL", "FTPFAILURE"};
    if (number >= 1 && number <= static_cast<int>(names.size())) {
        return names[static_cast<std::size_t>(number - 1)];
    }
    return std::to_string(number);
}

void GetFtpErrno() {
    char name[] = "FTPERRNO";
    RxVarSet(name, nullptr, ftp_errno_text(ftperrno).c_str());
}

std::string ping_result_text(int outcome) {
    if (outcome > 0) {
        return std::to_string(outcome);
    }
    switch (outcome) {
    case PINGREPLY:
        return "PINGREPLY";
    case PINGSOCKET:
        return "PINGSOCKET";
    case PINGPROTO:
        return "PINGPROTO";
    case PINGSEND:
        return "PINGSEND";
    case PINGRECV:
        return "PINGRECV";
    case PINGHOST:
        return "PINGHOST";
    default:
        return std::to_string(outcome);
    }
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

// ---- the table -------------------------------------------------------------

const RexxFunctionTableEntry RexxFunctionTable[kFunctionCount] = {
    {"FTPDROPFUNCS", FtpDropFuncs},
    {"FTPSETUSER", FtpSetUser},
    {"FTPSETACTIVEMODE", FtpSetActiveMode},
    {"FTPSETBINARY", FtpSetBinary},
    {"FTPAPPEND", FtpAppend},
    {"FTPDELETE", FtpDelete},
    {"FTPGET", FtpGet},
    {"FTPPUT", FtpPut},
    {"FTPPUTUNIQUE", FtpPutUnique},
    {"FTPRENAME", FtpRename},
    {"FTPLS", FtpLs},
    {"FTPDIR", FtpDir},
    {"FTPPWD", FtpPwd},
    {"FTPCHDIR", FtpChDir},
    {"FTPMKDIR", FtpMkDir},
    {"FTPRMDIR", FtpRmDir},
    {"FTPLOGOFF", FtpLogoff},
    {"FTPQUOTE", FtpQuote},
    {"FTPSITE", FtpSite},
    {"FTPSYS", FtpSys},
    {"FTPPROXY", FtpProxy},
    {"FTPVERSION", FtpVersion},
    {"FTPTRACE", FtpTrace},
    {"FTPPING", FtpPing},
    {"FTPREPLY", FtpReply},
    {"FTPERRORTEXT", FtpErrorText},
    {"FTPREGET", FtpReget},
    {"FTPREPUT", FtpReput},
    {"FTPLISTINFO", FtpListInfo},
    {"FTPFILEINFO", FtpFileInfo},
    {"FTPPROGRESS", FtpProgress},
    {"FTPLASTTRANSFER", FtpLastTransfer},
};

// ---- handlers that need no server ------------------------------------------

APIRET APIENTRY FtpDropFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
    result->strlength = 0;
    RexxDeregisterFunction("FtpLoadFuncs");
    for (const auto &row : RexxFunctionTable) {
        RexxDeregisterFunction(row.pszName);
    }
    return kCallOk;
}

APIRET APIENTRY FtpVersion(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "");
    if (holds_nul(argc, argv, 1)) {
        // The name would be cut: set nothing, and say why.
        refuse_nul(result, "");
        GetFtpErrno();
        return kCallOk;
    }
    if (present_at(argc, argv, 0)) {
        StripBlanks(argv[0].strptr);
        RxVarSet(argv[0].strptr, nullptr, kVersion);
    }
    return kCallOk;
}

namespace {

// Private, writable, NUL-terminated copies of the call's arguments; an
// omitted argument stays a null string.
class ArgumentCopies {
  public:
    ArgumentCopies(ULONG argc, PRXSTRING argv) : texts_(argc), strings_(argc) {
        for (ULONG i = 0; i < argc; ++i) {
            if (argv[i].strptr == nullptr) {
                MAKERXSTRING(strings_[i], nullptr, 0);
                continue;
            }
            texts_[i].assign(argv[i].strptr, argv[i].strlength);
            MAKERXSTRING(strings_[i], texts_[i].data(), texts_[i].size());
        }
    }
    PRXSTRING data() { return strings_.empty() ? nullptr : strings_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<RXSTRING> strings_;
};

const RexxFunctionTableEntry *find_row(const std::string &upper_name) {
    for (const auto &row : RexxFunctionTable) {
        if (same_name(upper_name.c_str(), row.pszName)) {
            return &row;
        }
    }
    return nullptr;
}

APIRET gateway(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result) {
    rexxbind::Result answer(result);
    answer.set("");
    ftperrno = 0;
    char errno_name[] = "FTPERRNO";
    RxVarSet(errno_name, nullptr, "0");

    const std::string upper = rexxbind::ascii_uppercase(name != nullptr ? name : "");
    const RexxFunctionTableEntry *row = find_row(upper);
    if (row == nullptr) {
        return kBadCall;
    }
    ArgumentCopies copies(argc, argv);
    call_result().clear();
    RXSTRING own;
    MAKERXSTRING(own, call_result().data(), 0);
    const APIRET code = row->pRxFunction(upper.c_str(), argc, copies.data(), queue, &own);
    // What the handler left in its result string (set_result keeps it
    // pointing into call_result()), whole.
    answer.set(own.strptr != nullptr ? std::string_view(own.strptr, own.strlength) : std::string_view{});
    return code;
}

void print_banner() {
    (void)std::fprintf(stdout, "xferlib %s - FTP client functions for REXX\n", kVersion);
    (void)std::fputs("Free software under the MIT License: see the file LICENSE for your rights.\n",
                     stdout);
    (void)std::fputs("It comes with no warranty of any kind, to the extent the law allows.\n", stdout);
    (void)std::fputs("Call FtpDropFuncs() to remove the FTP functions again.\n", stdout);
    (void)std::fflush(stdout);
}

APIRET load(ULONG argc, PRXSTRING result) {
    rexxbind::Result answer(result);
    answer.set("");
    if (argc == 0) {
        print_banner();
    }
    for (const auto &row : RexxFunctionTable) {
        const APIRET rc = RexxRegisterFunctionDll(row.pszName, "xferlib", "FtpFunctionGateWay");
        if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED) {
            ftperrno = FTPCOMMAND;
            GetFtpErrno();
            answer.set("-1");
            return kCallOk;
        }
    }
    GetFtpErrno();
    answer.set("0");
    return kCallOk;
}

} // namespace
} // namespace xferlib

// Nothing may be thrown into the interpreter: a handler that fails in an
// unforeseen way (memory exhausted) ends the call as an incorrect one.
extern "C" APIRET APIENTRY FTPFUNCTIONGATEWAY(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue,
                                              PRXSTRING result) {
    try {
        return xferlib::gateway(name, argc, argv, queue, result);
    } catch (...) {
        result->strlength = 0;
        return xferlib::kBadCall;
    }
}

extern "C" APIRET APIENTRY FTPLOADFUNCS(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING result) {
    try {
        return xferlib::load(argc, result);
    } catch (...) {
        result->strlength = 0;
        return xferlib::kBadCall;
    }
}
