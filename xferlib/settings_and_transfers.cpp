// The per-thread state of the FTP functions and the handlers for the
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
#include "rexxbind/trace_line.h"
#include "secret_mask.h"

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

thread_local std::string GpszHost = "127.0.0.1";
thread_local std::string GpszUserid = "USERID";
thread_local std::string GpszPassword = initial_password();
thread_local std::string GpszAccount;
thread_local int32_t GiBinary = FTP_TYPE_BINARY;
thread_local int32_t GiTrace = 0;
thread_local int16_t Gfe = 0;
thread_local char GpszBuffer[200] = {};
thread_local bool GbReplyWithheld = false;
thread_local std::string GsRefusal;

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

void trace_call(int rc, std::string_view entry, std::initializer_list<std::string_view> args) {
    remfile_called();
    if (!tracing()) {
        return;
    }
    std::vector<std::string_view> shown_args = {GpszHost, GpszUserid, remfile::secret_mask, GpszAccount};
    shown_args.insert(shown_args.end(), args.begin(), args.end());
    const std::string tail = "; FTPERRNO = " + std::to_string(Gfe) + "\n";
    rexxbind::write_line(stderr, rexxbind::call_line(rc, entry, shown_args, tail));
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
        if (present(argv[i]) && argv[i].strlength > kSettingMax) {
            return kBadCall;
        }
    }
    // So would a setting cut at a NUL byte: "admin" || '00'x || "x" must
    // not log on as "admin".
    if (holds_nul(argc, argv, used)) {
        return refuse_nul(result, "0");
    }
    for (ULONG i = 0; i < used; ++i) {
        if (present(argv[i]) && argv[i].strptr[0] != '\0') {
            *settings[i] = argv[i].strptr;
        }
    }
    set_result(result, "1");
    return kCallOk;
}

void set_binary(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (holds_nul(argc, argv, 1)) {
        refuse_nul(result, "0");
        return;
    }
    bool error = false;
    GiBinary = rxs2bin(&argv[0], error);
    set_result(result, error ? "0" : "1");
}

void set_active_mode(ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (holds_nul(argc, argv, 1)) {
        refuse_nul(result, "0");
        return;
    }
    bool valid = false;
    const int32_t mode = rxs2long(&argv[0], valid);
    if (!valid) {
        return;
    }
    const int rc = ftpsetactivemode(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(),
                                    GpszAccount.c_str(), mode);
    trace_call(rc, "ftpsetactivemode", {std::to_string(mode)});
    set_result(result, rc == 0 ? "1" : "0");
}

enum class Setting { user, binary, active_mode };

// What the three setting functions share: the preset "0", nothing set
// (and no error) without arguments, FTPERRNO published at the end.
APIRET FtpSet(Setting which, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    set_result(result, "0");
    APIRET code = kCallOk;
    if (argc == 0) {
        // No arguments at all: nothing to set, and not an error.
    } else if (which == Setting::user) {
        code = set_user(argc, argv, result);
    } else if (which == Setting::binary) {
        set_binary(argc, argv, result);
    } else {
        set_active_mode(argc, argv, result);
    }
    GetFtpErrno();
    return code;
}

} // namespace

APIRET APIENTRY FtpSetUser(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpSet(Setting::user, argc, argv, result);
}

APIRET APIENTRY FtpSetBinary(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpSet(Setting::binary, argc, argv, result);
}

APIRET APIENTRY FtpSetActiveMode(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpSet(Setting::active_mode, argc, argv, result);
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
    TransferEntry entry;
    const char *trace_name;
    bool shows_mode; // ftpget's trace shows its literal 'w' before the type
};

constexpr Transfer kGet = {get_entry, "ftpget", true};
constexpr Transfer kPut = {ftpput, "ftpput", false};
constexpr Transfer kPutUnique = {ftpputunique, "ftpputunique", false};
constexpr Transfer kAppend = {ftpappend, "ftpappend", false};

APIRET transfer(const Transfer &what, ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if ((argc != 2 && argc != 3) || !present(argv[0]) || !present(argv[1])) {
        return kBadCall;
    }
    if (!filled(argv, 0) || !filled(argv, 1)) {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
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
    const std::string type = std::to_string(GiBinary);
    if (what.shows_mode) {
        trace_call(rc, what.trace_name, {argv[0].strptr, argv[1].strptr, "'w'", type});
    } else {
        trace_call(rc, what.trace_name, {argv[0].strptr, argv[1].strptr, type});
    }
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

APIRET delete_file(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if (argc != 1 || !present(argv[0]) || !filled(argv, 0)) {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    const int rc = ftpdelete(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                             argv[0].strptr);
    trace_call(rc, "ftpdelete", {argv[0].strptr});
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

APIRET rename_file(ULONG argc, PRXSTRING argv, bool nul, PRXSTRING result) {
    if (argc != 2 || !present(argv[0]) || !present(argv[1]) || !filled(argv, 0) || !filled(argv, 1)) {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    const int rc = ftprename(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                             argv[0].strptr, argv[1].strptr);
    trace_call(rc, "ftprename", {argv[0].strptr, argv[1].strptr});
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

} // namespace

namespace {

// What the six file functions share: whether an argument holds NUL is
// asked before the arguments are stripped (which rewrites them as C
// strings), then `operation` runs, then FTPERRNO is published.
template <typename Operation> APIRET FtpFile(ULONG argc, PRXSTRING argv, Operation operation) {
    const bool nul = holds_nul(argc, argv, 3);
    for (ULONG i = 0; i < argc && i < 3; ++i) {
        if (present(argv[i])) {
            StripBlanks(argv[i].strptr);
        }
    }
    const APIRET code = operation(nul);
    GetFtpErrno();
    return code;
}

} // namespace

APIRET APIENTRY FtpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return transfer(kGet, argc, argv, nul, result); });
}

APIRET APIENTRY FtpPut(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return transfer(kPut, argc, argv, nul, result); });
}

APIRET APIENTRY FtpPutUnique(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return transfer(kPutUnique, argc, argv, nul, result); });
}

APIRET APIENTRY FtpAppend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return transfer(kAppend, argc, argv, nul, result); });
}

APIRET APIENTRY FtpDelete(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return delete_file(argc, argv, nul, result); });
}

APIRET APIENTRY FtpRename(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    return FtpFile(argc, argv, [&](bool nul) { return rename_file(argc, argv, nul, result); });
}

} // namespace xferlib
