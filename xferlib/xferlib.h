// Internal interface of the REXX FTP functions.
//
// What every handler shares: the argument conversions (conversions.cpp),
// the error-name mapping (error_names.cpp), and the function table, the
// gateway that dispatches every call through that table, and the load,
// drop and version functions (gateway.cpp).
// Each row of the table has a handler of its own, named as the REXX
// function; handlers of one kind share a body (FtpSet for the settings,
// FtpFile for the file functions, FtpDirectory, FtpMisc) that is told
// what to do, rather than comparing the called name again. The handlers
// that talk to remfile are grouped by concern: settings_and_transfers.cpp
// (the settings, the file functions, FtpTrace and the per-thread state of
// state.h: log-on settings, transfer type, trace switch, one reply
// buffer), listings_and_dirs.cpp (FtpLs, FtpDir, FtpPwd, the directory
// commands, FtpLogoff), server_commands.cpp (FtpQuote, FtpSite, FtpSys,
// FtpProxy, FtpPing, FtpReply, FtpErrorText) and resume_and_facts.cpp
// (FtpReget, FtpReput, FtpListInfo, FtpFileInfo, FtpProgress,
// FtpLastTransfer).
//
// How arguments are read, numbers converted, names compared, results set
// and variables written is the REXX binding layer's (rexxbind), shared with
// pxkfuncs; the functions here keep the names and rules of this library.
//
// Only FTPLOADFUNCS and FTPFUNCTIONGATEWAY leave the shared library; all of
// this is internal and reachable from the unit tests through the static core.
#pragma once

#include "rexxbind/args.h"
#include "rexxbind/saa.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xferlib {

// The package version reported by the banner and by FtpVersion.
inline constexpr const char *kVersion = "2.1";

// Handler codes: a well-formed call, and one that breaks the argument rules
// (the interpreter turns the latter into REXX error 40).
inline constexpr APIRET kCallOk = rexxbind::kDone;
inline constexpr APIRET kBadCall = rexxbind::kIncorrectCall;

// ---- conversions shared by the handlers -----------------------------------

// Removes leading and trailing spaces (the space character only) in place.
// A null pointer is left alone.
void StripBlanks(char *text);

// Sets the REXX variable stem+tail (or stem alone when tail is null) to value
// in the calling program's variable pool. The name is stripped of blanks; a
// failure to set is not reported. A null stem sets nothing.
void RxVarSet(char *stem, const char *tail, const char *value);

// Transfer type from a REXX word: 3 for any prefix of BINARY or of IMAGE (or
// a text that begins with either), 1 for any prefix of ASCII, else 3 with
// `error` set. Strips
// and upper-cases (ASCII letters only, whatever the locale) the argument in
// place.
int32_t rxs2bin(PRXSTRING argument, bool &error);

// Decimal number from a REXX argument, in the forms strtoul takes in base
// 10. `valid` is true when the whole (stripped) text was consumed and the
// value fits an int32_t; an empty argument, one holding a NUL byte and one
// out of range are not valid.
int32_t rxs2long(PRXSTRING argument, bool &valid);

// Writes number in decimal as the REXX result.
void int2rxs(int32_t number, PRXSTRING result);

// The result of the call under way in this thread: handlers write it
// through set_result, the gateway hands it over. A thread runs one call at
// a time.
std::string &call_result();

// Makes `text` the handler's result, whole: handlers write into a result
// string the gateway owns for the length of the call, and the gateway hands
// it to the interpreter without ever cutting it.
void set_result(PRXSTRING result, std::string_view text);

// True when one of the first `used` arguments holds a NUL byte. Everything
// after xferlib reads C strings, so such an argument would be cut there
// ("victim" || '00'x || ".bak" reaching the server as "victim"). Handlers
// ask before they rewrite any argument in place.
bool holds_nul(ULONG argc, PRXSTRING argv, ULONG used);

// The refusal of an argument holding NUL: ftperrno becomes FTPCOMMAND and
// the result `failure`; nothing is sent and no setting changes.
APIRET refuse_nul(PRXSTRING result, std::string_view failure);

// The FTPERRNO text for an error number: a name for 1..13, else the number.
std::string ftp_errno_text(int number);

// Sets the REXX variable FTPERRNO from remfile's ftperrno.
void GetFtpErrno();

// The FtpPing result for a remfile ping outcome: the round trip when
// positive, a PING* name for the known failure codes, else the number.
std::string ping_result_text(int outcome);

// ---- argument helpers ------------------------------------------------------

// Given (not omitted) and not empty.
inline bool present(const RXSTRING &arg) {
    return rexxbind::Arguments(1, const_cast<PRXSTRING>(&arg)).present(1);
}

// Given and holding something other than spaces.
bool has_text(const RXSTRING &arg);

// argv[index] when the call has that many arguments and it is present.
inline bool present_at(ULONG argc, PRXSTRING argv, ULONG index) {
    return rexxbind::Arguments(argc, argv).present(index + 1);
}

// Comparison of a called name with a table row's (the gateway), or of a
// keyword argument with its word, without regard to ASCII case (never the
// locale's).
bool same_name(PCSZ called, const char *known);

// ---- the function table ----------------------------------------------------

struct RexxFunctionTableEntry {
    const char *pszName;
    RexxFunctionHandler *pRxFunction;
};

inline constexpr std::size_t kFunctionCount = 32;
extern const RexxFunctionTableEntry RexxFunctionTable[kFunctionCount];

// ---- handlers (all reached through the gateway only) -----------------------

APIRET APIENTRY FtpDropFuncs(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpVersion(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpTrace(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpSetUser(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpSetActiveMode(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpSetBinary(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpAppend(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpDelete(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpGet(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpPut(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpPutUnique(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpRename(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpLs(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpDir(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpPwd(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpChDir(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpMkDir(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpRmDir(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpLogoff(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpQuote(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpSite(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpSys(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpProxy(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpPing(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpReply(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpReget(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpReput(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpListInfo(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpFileInfo(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpProgress(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpLastTransfer(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);
APIRET APIENTRY FtpErrorText(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);

} // namespace xferlib

// The two exported entries.
extern "C" {
__attribute__((visibility("default"))) APIRET APIENTRY FTPLOADFUNCS(PCSZ name, ULONG argc, PRXSTRING argv,
                                                                    PCSZ queue, PRXSTRING result);
__attribute__((visibility("default"))) APIRET APIENTRY FTPFUNCTIONGATEWAY(PCSZ name, ULONG argc,
                                                                          PRXSTRING argv, PCSZ queue,
                                                                          PRXSTRING result);
}
