// The shared half of the REXX FTP functions: argument conversions, the
// FTPERRNO names, the function table, the gateway and the load, drop and
// version functions.
//
// Every registered REXX name leads to FTPFUNCTIONGATEWAY. The gateway resets
// the error state, finds the row of the called name and hands the call on.
// Handlers work on private, NUL-terminated, writable copies of the arguments
// and write their result into a buffer the gateway owns: the interpreter's
// own argument strings are never rewritten (they may be its variables'
// storage), and a result always fits however small a buffer it supplied.
#include "xferlib.h"
#include "state.h"

#include "remfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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

    SHVBLOCK block{};
    block.shvnext = nullptr;
    MAKERXSTRING(block.shvname, name, std::strlen(name));
    // The interpreter copies the value; it does not write through the pointer.
    MAKERXSTRING(block.shvvalue, const_cast<char *>(value), std::strlen(value));
    block.shvcode = RXSHV_SYSET;
    RexxVariablePool(&block);
}

namespace {

// The argument text as a C string, with strlength kept in step after an
// in-place rewrite.
void resync_length(PRXSTRING argument) {
    argument->strlength = std::strlen(argument->strptr);
}

bool prefix_of(const char *text, const char *word) {
    const std::size_t n = std::min(std::strlen(text), std::strlen(word));
    return std::strncmp(text, word, n) == 0;
}

} // namespace

int32_t rxs2bin(PRXSTRING argument, bool &error) {
    error = false;
    if (argument == nullptr || !present(*argument)) {
        error = true;
        return FTP_TYPE_BINARY;
    }
    StripBlanks(argument->strptr);
    for (char *p = argument->strptr; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    resync_length(argument);
    // A blank argument strips to "", which is a prefix of both words and so
    // reads as binary without an error.
    if (prefix_of(argument->strptr, "BINARY")) {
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
    StripBlanks(argument->strptr);
    resync_length(argument);
    char *end = nullptr;
    const unsigned long value = std::strtoul(argument->strptr, &end, 10);
    valid = *end == '\0';
    // strtoul reads "-5" as its unsigned complement; the narrowing wraps it
    // back to -5, which is what a caller writing a minus sign means.
    return static_cast<int32_t>(value);
}

void set_result(PRXSTRING result, const char *text) {
    // Handlers write into the gateway's buffer of kResultCapacity bytes; the
    // longest real result is a 198-character reply.
    const std::size_t length = std::min(std::strlen(text), kResultCapacity - 1);
    std::memcpy(result->strptr, text, length);
    result->strptr[length] = '\0';
    result->strlength = length;
}

void int2rxs(int32_t number, PRXSTRING result) {
    std::array<char, 16> text{};
    (void)std::snprintf(text.data(), text.size(), "%d", number);
    set_result(result, text.data());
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
    if (called == nullptr) {
        return false;
    }
    for (; *called != '\0' && *known != '\0'; ++called, ++known) {
        if (std::toupper(static_cast<unsigned char>(*called)) !=
            std::toupper(static_cast<unsigned char>(*known))) {
            return false;
        }
    }
    return *called == *known;
}

// ---- the table -------------------------------------------------------------

const RexxFunctionTableEntry RexxFunctionTable[kFunctionCount] = {
    {"FTPDROPFUNCS", FtpDropFuncs},
    {"FTPSETUSER", FtpSet},
    {"FTPSETACTIVEMODE", FtpSet},
    {"FTPSETBINARY", FtpSet},
    {"FTPAPPEND", FtpFile},
    {"FTPDELETE", FtpFile},
    {"FTPGET", FtpFile},
    {"FTPPUT", FtpFile},
    {"FTPPUTUNIQUE", FtpFile},
    {"FTPRENAME", FtpFile},
    {"FTPLS", FtpLs},
    {"FTPDIR", FtpLs},
    {"FTPPWD", FtpPwd},
    {"FTPCHDIR", FtpDirectory},
    {"FTPMKDIR", FtpDirectory},
    {"FTPRMDIR", FtpDirectory},
    {"FTPLOGOFF", FtpLogoff},
    {"FTPQUOTE", FtpMisc},
    {"FTPSITE", FtpMisc},
    {"FTPSYS", FtpMisc},
    {"FTPPROXY", FtpProxy},
    {"FTPVERSION", FtpVersion},
    {"FTPTRACE", FtpTrace},
    {"FTPPING", FtpPing},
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
    result->strlength = 0;
    if (present_at(argc, argv, 0)) {
        StripBlanks(argv[0].strptr);
        RxVarSet(argv[0].strptr, nullptr, kVersion);
    }
    return kCallOk;
}

namespace {

// The interpreter's result buffer is used when the text fits; otherwise the
// interpreter's allocator supplies one (it frees it after the call).
void deliver(PRXSTRING destination, ULONG capacity, const char *text, std::size_t length) {
    if (destination->strptr == nullptr || capacity <= length) {
        auto *fresh = static_cast<char *>(RexxAllocateMemory(static_cast<ULONG>(length + 1)));
        if (fresh == nullptr) {
            destination->strlength = 0;
            return;
        }
        destination->strptr = fresh;
    }
    std::memcpy(destination->strptr, text, length);
    destination->strptr[length] = '\0';
    destination->strlength = length;
}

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
    const ULONG capacity = result->strptr != nullptr ? result->strlength : 0;
    result->strlength = 0;
    ftperrno = 0;
    char errno_name[] = "FTPERRNO";
    RxVarSet(errno_name, nullptr, "0");

    std::string upper = name != nullptr ? name : "";
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const RexxFunctionTableEntry *row = find_row(upper);
    if (row == nullptr) {
        return kBadCall;
    }
    ArgumentCopies copies(argc, argv);
    std::array<char, kResultCapacity> buffer{};
    RXSTRING own;
    MAKERXSTRING(own, buffer.data(), 0);
    const APIRET code = row->pRxFunction(upper.c_str(), argc, copies.data(), queue, &own);
    deliver(result, capacity, own.strptr, own.strlength);
    return code;
}

void print_banner() {
    (void)std::fprintf(stdout, "xferlib %s - FTP client functions for REXX\n", kVersion);
    (void)std::fputs("Free software: you may use, copy and change it under the terms of its licence.\n",
                     stdout);
    (void)std::fputs("It comes with no warranty of any kind, to the extent the law allows.\n", stdout);
    (void)std::fputs("Call FtpDropFuncs() to remove the FTP functions again.\n", stdout);
    (void)std::fflush(stdout);
}

APIRET load(ULONG argc, PRXSTRING result) {
    const ULONG capacity = result->strptr != nullptr ? result->strlength : 0;
    result->strlength = 0;
    if (argc == 0) {
        print_banner();
    }
    for (const auto &row : RexxFunctionTable) {
        const APIRET rc = RexxRegisterFunctionDll(row.pszName, "xferlib", "FtpFunctionGateWay");
        if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED) {
            ftperrno = FTPCOMMAND;
            GetFtpErrno();
            deliver(result, capacity, "-1", 2);
            return kCallOk;
        }
    }
    GetFtpErrno();
    deliver(result, capacity, "0", 1);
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
