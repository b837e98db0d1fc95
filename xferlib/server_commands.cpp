// Handlers for raw and site commands and the system type (FtpMisc), the
// transfer between two servers (FtpProxy), the ping (FtpPing), and what the
// latest call left to explain itself (FtpReply, FtpErrorText).
//
// Server replies come back through the thread's reply buffer, so a reply, and
// with it FtpSys's result, holds at most 198 characters; FtpReply gives the
// whole of the last one.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"
#include "secret_mask.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace xferlib {

namespace {

// The variable named by a stripped argument, or none when it is empty.
char *variable_name(char *text) {
    return (text != nullptr && *text != '\0') ? text : nullptr;
}

APIRET system_type(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if (argc != 1) {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    char *variable = variable_name(argv[0].strptr);
    GpszBuffer[0] = '\0';
    const int rc = ftpsys(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                          GpszBuffer, kBufferSize);
    trace_call(rc, "ftpsys", {GpszBuffer});
    if (rc != 0) {
        RxVarSet(variable, nullptr, "");
        set_result(result, "-1");
        return kCallOk;
    }
    RxVarSet(variable, nullptr, GpszBuffer);
    set_result(result, GpszBuffer);
    return kCallOk;
}

APIRET quote(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if ((argc != 1 && argc != 2) || !present(argv[0]) || argv[0].strptr[0] == '\0') {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    const char *command = argv[0].strptr;
    int rc = 0;
    if (argc == 2 && present(argv[1])) {
        GpszBuffer[0] = '\0';
        rc = ftpquotereply(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                           command, GpszBuffer, kBufferSize);
        trace_call(rc, "ftpquotereply", {remfile::masked_command(command), GpszBuffer});
        // Whatever came back is stored, a refusal's text included.
        RxVarSet(argv[1].strptr, nullptr, GpszBuffer);
    } else {
        rc = ftpquote(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                      command);
        trace_call(rc, "ftpquote", {remfile::masked_command(command)});
    }
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

APIRET site(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if (argc != 1 || !present(argv[0]) || argv[0].strptr[0] == '\0') {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    const int rc = ftpsite(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                           argv[0].strptr);
    trace_call(rc, "ftpsite", {remfile::masked_command(argv[0].strptr)});
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

// An omitted account, or the word NULL, means "no account" to remfile.
const char *proxy_account(const RXSTRING &arg) {
    if (arg.strptr == nullptr || std::strcmp(arg.strptr, "NULL") == 0) {
        return nullptr;
    }
    return arg.strptr;
}

APIRET proxy(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (argc != 10 && argc != 11) {
        return kBadCall;
    }
    for (const ULONG required : {0, 1, 2, 4, 5, 6, 8, 9}) {
        if (!has_text(argv[required])) {
            return kBadCall;
        }
    }
    if (holds_nul(argc, argv, 11)) {
        return refuse_nul(result, "-1");
    }
    int32_t type = GiBinary;
    if (argc == 11) {
        bool error = false;
        type = rxs2bin(&argv[10], error);
        if (error) {
            return kCallOk; // an unknown word is a refused transfer, not a bad call
        }
    }
    const int rc = ftpproxy(argv[0].strptr, argv[1].strptr, argv[2].strptr, proxy_account(argv[3]),
                            argv[4].strptr, argv[5].strptr, argv[6].strptr, proxy_account(argv[7]),
                            argv[8].strptr, argv[9].strptr, type);
    remfile_called();
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

} // namespace

namespace {

using ServerCommand = APIRET (*)(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result);

// What FtpQuote, FtpSite and FtpSys share: whether an argument holds NUL is
// asked before the first one is stripped (which rewrites it as a C
// string), then `command` runs, then FTPERRNO is published.
APIRET FtpMisc(ServerCommand command, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    set_result(result, "0");
    const bool nul = holds_nul(argc, argv, 2);
    if (present_at(argc, argv, 0)) {
        StripBlanks(argv[0].strptr);
    }
    const APIRET code = command(argc, argv, nul, result);
    GetFtpErrno();
    return code;
}

} // namespace

APIRET APIENTRY FtpQuote(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpMisc(quote, argc, argv, result);
}

APIRET APIENTRY FtpSite(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpMisc(site, argc, argv, result);
}

APIRET APIENTRY FtpSys(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpMisc(system_type, argc, argv, result);
}

APIRET APIENTRY FtpProxy(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    const APIRET code = proxy(argc, argv, result);
    GetFtpErrno();
    return code;
}

APIRET APIENTRY FtpPing(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    bool valid = false;
    int32_t length = 0;
    if (argc == 2) {
        length = rxs2long(&argv[1], valid);
    }
    if (!valid || !has_text(argv[0])) {
        GetFtpErrno();
        return kBadCall;
    }
    if (holds_nul(argc, argv, 1)) {
        // A host cut at its NUL would be pinged in its place: answer as
        // for a host that cannot be found, and say why in FTPERRNO.
        refuse_nul(result, "PINGHOST");
        GetFtpErrno();
        return kCallOk;
    }
    uint32_t address = 0;
    const int outcome = ftpping(argv[0].strptr, length, &address);
    // The outcome is the answer; FTPERRNO stays as the gateway left it.
    set_result(result, ping_result_text(outcome).c_str());
    return kCallOk;
}

// FtpReply(): the whole text of the last reply a server sent during this
// thread's latest FTP call, all its lines joined by LF; "" when that call
// got none or was refused before anything was sent. Arguments are ignored.
// It asks remfile once with the reply buffer and again with room for all of
// it when the reply is longer.
APIRET APIENTRY FtpReply(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
    if (GbReplyWithheld) {
        set_result(result, "");
        return kCallOk;
    }
    const int length = ftplastreply(GpszBuffer, sizeof GpszBuffer);
    if (length < static_cast<int>(sizeof GpszBuffer)) {
        set_result(result, std::string_view(GpszBuffer, static_cast<std::size_t>(length)));
        return kCallOk;
    }
    std::string whole(static_cast<std::size_t>(length) + 1, '\0');
    const int again = ftplastreply(whole.data(), length + 1);
    whole.resize(static_cast<std::size_t>(std::min(again, length)));
    set_result(result, whole);
    return kCallOk;
}

// FtpErrorText(): why this thread's latest FTP call failed, one line; ""
// after one that succeeded. A call xferlib refused itself (an argument
// holding NUL, no temporary file for a listing) has xferlib's reason,
// every other remfile's. Arguments are ignored; like FtpReply it changes
// nothing but FTPERRNO, which the gateway reset.
APIRET APIENTRY FtpErrorText(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
    if (GbReplyWithheld) {
        set_result(result, GsRefusal);
        return kCallOk;
    }
    const int length = ftperrortext(nullptr, 0);
    std::string whole(static_cast<std::size_t>(length) + 1, '\0');
    const int again = ftperrortext(whole.data(), length + 1);
    whole.resize(static_cast<std::size_t>(std::min(again, length)));
    set_result(result, whole);
    return kCallOk;
}

} // namespace xferlib
