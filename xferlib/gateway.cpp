// The function table, the gateway and the load, drop and version
// functions of the REXX FTP functions (the conversions are in
// conversions.cpp, the FTPERRNO names in error_names.cpp).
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
