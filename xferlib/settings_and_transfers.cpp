// The process-wide state of the FTP functions and the handlers for the
// log-on settings (FtpSet), the file transfers (FtpFile) and the trace
// switch (FtpTrace).
//
// xferlib keeps no connection: it keeps the four log-on strings and the
// transfer type and passes them to remfile on every call, and remfile reuses
// its connection while they stay the same. Each handler checks its arguments
// before anything is sent, so a call that breaks the rules (code 40) never
// reaches a server.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"

#include <cstdlib>
#include <cstring>

namespace xferlib {

namespace {

std::string initial_password() {
    // No password is built in: the placeholder in force before FtpSetUser is
    // whatever the environment supplies, or the word itself.
    const char *configured = std::getenv(kPasswordVariable);
    if (configured == nullptr || *configured == '\0') {
        return "PASSWORD";
    }
    return std::string(configured).substr(0, kSettingMax);
}

} // namespace

std::string GpszHost = "127.0.0.1";
std::string GpszUserid = "USERID";
std::string GpszPassword = initial_password();
std::string GpszAccount;
int32_t GiBinary = FTP_TYPE_BINARY;
int32_t GiTrace = 0;
int16_t Gfe = 0;
char GpszBuffer[200] = {};

void clear_settings() {
    GpszHost.clear();
    GpszUserid.clear();
    GpszPassword.clear();
    GpszAccount.clear();
}

bool tracing() {
    Gfe = static_cast<int16_t>(ftperrno);
    return GiTrace != 0;
}

APIRET APIENTRY FtpTrace(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
    result->strlength = 0;
    GiTrace = GiTrace == 0 ? 1 : 0;
    return kCallOk;
}

// ---- FtpSetUser, FtpSetBinary, FtpSetActiveMode ----------------------------

namespace {

APIRET set_user(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (argc < 3) {
        return kBadCall;
    }
    std::string *const settings[] = {&GpszHost, &GpszUserid, &GpszPassword, &GpszAccount};
    const ULONG used = argc < 4 ? argc : 4;
    // A setting holds 199 characters. Cutting a host name or a password
    // would log on somewhere else or fail obscurely, so a longer value
    // refuses the whole call before anything changes.
    for (ULONG i = 0; i < used; ++i) {
        if (present(argv[i]) && std::strlen(argv[i].strptr) > kSettingMax) {
            return kBadCall;
        }
    }
    for (ULONG i = 0; i < used; ++i) {
        if (present(argv[i]) && argv[i].strptr[0] != '\0') {
            *settings[i] = argv[i].strptr;
        }
    }
    set_result(result, "1");
    return kCallOk;
}

void set_binary(PRXSTRING argv, PRXSTRING result) {
    bool error = false;
    GiBinary = rxs2bin(&argv[0], error);
    set_result(result, error ? "0" : "1");
}

void set_active_mode(PRXSTRING argv, PRXSTRING result) {
    bool valid = false;
    const int32_t mode = rxs2long(&argv[0], valid);
    if (!valid) {
        return;
    }
    const int rc = ftpsetactivemode(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(),
                                    GpszAccount.c_str(), mode);
    if (tracing()) {
        (void)std::fprintf(stderr, "%d = ftpsetactivemode(%s,%s,%s,%s,%d); FTPERRNO = %d\n", rc,
                           GpszHost.c_str(), GpszUserid.c_str(), kPasswordMask, GpszAccount.c_str(), mode,
                           Gfe);
    }
    set_result(result, rc == 0 ? "1" : "0");
}

} // namespace

APIRET APIENTRY FtpSet(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    APIRET code = kCallOk;
    if (argc == 0) {
        // No arguments at all: nothing to set, and not an error.
    } else if (same_name(name, "FtpSetUser")) {
        code = set_user(argc, argv, result);
    } else if (same_name(name, "FtpSetBinary")) {
        set_binary(argv, result);
    } else {
        set_active_mode(argv, result);
    }
    GetFtpErrno();
    return code;
}

// ---- FtpGet, FtpPut, FtpPutUnique, FtpAppend, FtpDelete, FtpRename ---------

namespace {

using TransferEntry = int (*)(const char *, const char *, const char *, const char *, const char *,
                              const char *, int);

// The stripped text of argument i is not empty.
bool filled(PRXSTRING argv, ULONG i) {
    return argv[i].strptr[0] != '\0';
}

int get_entry(const char *host, const char *userid, const char *password, const char *account,
              const char *local, const char *remote, int type) {
    return ftpget(host, userid, password, account, local, remote, "w", type);
}

struct Transfer {
    const char *rexx_name;
    TransferEntry entry;
    const char *trace_format;
};

// Each trace format lists the result, the four settings, the local and the
// remote name, the type and the error number.
const Transfer kTransfers[] = {
    {"FtpGet", get_entry, "%d = ftpget(%s,%s,%s,%s,%s,%s,'w',%d); FTPERRNO = %d\n"},
    {"FtpPut", ftpput, "%d = ftpput(%s,%s,%s,%s,%s,%s,%d); FTPERRNO = %d\n"},
    {"FtpPutUnique", ftpputunique, "%d = ftpputunique(%s,%s,%s,%s,%s,%s,%d); FTPERRNO = %d\n"},
    {"FtpAppend", ftpappend, "%d = ftpappend(%s,%s,%s,%s,%s,%s,%d); FTPERRNO = %d\n"},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
APIRET transfer(const Transfer &what, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if ((argc != 2 && argc != 3) || !present(argv[0]) || !present(argv[1])) {
        return kBadCall;
    }
    if (!filled(argv, 0) || !filled(argv, 1)) {
        return kBadCall;
    }
    if (argc == 3) {
        bool error = false;
        GiBinary = rxs2bin(&argv[2], error);
        if (error) {
            return kBadCall;
        }
    }
    const int rc = what.entry(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                              argv[0].strptr, argv[1].strptr, GiBinary);
    if (tracing()) {
        (void)std::fprintf(stderr, what.trace_format, rc, GpszHost.c_str(), GpszUserid.c_str(), kPasswordMask,
                           GpszAccount.c_str(), argv[0].strptr, argv[1].strptr, GiBinary, Gfe);
    }
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}
#pragma GCC diagnostic pop

APIRET delete_file(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (argc != 1 || !present(argv[0]) || !filled(argv, 0)) {
        return kBadCall;
    }
    const int rc = ftpdelete(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                             argv[0].strptr);
    if (tracing()) {
        (void)std::fprintf(stderr, "%d = ftpdelete(%s,%s,%s,%s,%s); FTPERRNO = %d\n", rc, GpszHost.c_str(),
                           GpszUserid.c_str(), kPasswordMask, GpszAccount.c_str(), argv[0].strptr, Gfe);
    }
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

APIRET rename_file(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (argc != 2 || !present(argv[0]) || !present(argv[1]) || !filled(argv, 0) || !filled(argv, 1)) {
        return kBadCall;
    }
    const int rc = ftprename(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                             argv[0].strptr, argv[1].strptr);
    if (tracing()) {
        (void)std::fprintf(stderr, "%d = ftprename(%s,%s,%s,%s,%s,%s); FTPERRNO = %d\n", rc, GpszHost.c_str(),
                           GpszUserid.c_str(), kPasswordMask, GpszAccount.c_str(), argv[0].strptr,
                           argv[1].strptr, Gfe);
    }
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

} // namespace

APIRET APIENTRY FtpFile(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    for (ULONG i = 0; i < argc && i < 3; ++i) {
        if (present(argv[i])) {
            StripBlanks(argv[i].strptr);
        }
    }
    APIRET code = kBadCall;
    if (same_name(name, "FtpDelete")) {
        code = delete_file(argc, argv, result);
    } else if (same_name(name, "FtpRename")) {
        code = rename_file(argc, argv, result);
    } else {
        for (const auto &what : kTransfers) {
            if (same_name(name, what.rexx_name)) {
                code = transfer(what, argc, argv, result);
                break;
            }
        }
    }
    GetFtpErrno();
    return code;
}

} // namespace xferlib
