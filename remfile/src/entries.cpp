// The extern "C" entries: each converts its arguments, runs the operation
// and turns every failure into -1 with ftperrno and its reason set. No
// exception crosses this boundary.
#include "config.h"
#include "errors.h"
#include "failure_reason.h"
#include "last_reply.h"
#include "operations.h"
#include "progress.h"
#include "sftp_operations.h"
#include "remfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

// Per thread, as every other piece of state: a failure in one thread never
// shows in another's error number.
REMFILE_THREAD_LOCAL int ftperrno = 0;

namespace {

// A failure's reason is kept for ftperrortext() and, with REMFILE_TRACE=1,
// printed. The last reply stays only when the reason quotes it (a
// refusal, "530 Login incorrect."): after a lost connection, a timeout or
// a local error the reply read before ("150 Opening ...") explains
// nothing, and a caller must not take it for the cause.
void failed(int code, const char *why) noexcept {
    // Set before the try block, so the number stands even when keeping the text throws.
    ftperrno = code;
    try {
        remfile::note_failure(why);
        const std::string &reply = remfile::last_reply();
        if (!reply.empty() && std::strstr(why, reply.c_str()) == nullptr) {
            remfile::forget_reply();
        }
        // Prints the kept reason, not `why`: note_failure() has turned control characters into
        // spaces, so the trace stays on one line.
        if (remfile::trace_enabled()) {
            (void)std::fprintf(stderr, "remfile: failed, ftperrno %d: %s\n", code,
                               remfile::failure_reason().c_str());
        }
    } catch (...) {
        // Out of memory while keeping the text: the number still tells.
    }
}

// The old reply and reason are cleared first, so what ftplastreply() and ftperrortext() give
// afterwards belongs to this call. Success does not reset ftperrno here, so a caller should read
// it only after a -1. Being noexcept, an exception that got past the handlers would end the
// process, hence the final catch-all.
template <class F> int guarded(F &&work) noexcept {
    try {
        remfile::forget_reply();
        remfile::forget_failure();
        work();
        return 0;
    } catch (const remfile::FtpError &e) {
        // Must come before the handler for std::exception: FtpError derives from it, and the other
        // order would turn every specific code into FTPFAILURE. ConnectionLost lands here too.
        failed(e.code(), e.what());
    } catch (const std::bad_alloc &) {
        failed(FTPFAILURE, "out of memory");
    } catch (const std::exception &e) {
        failed(FTPFAILURE, e.what());
    } catch (...) {
        failed(FTPFAILURE, "internal failure");
    }
    return -1;
}

// Copies a kept text into a caller's buffer, NUL-terminated, cut to
// size - 1 bytes; the whole text's length is the result.
int copy_text(const std::string &text, char *out, int size) {
    // The size test comes before the cast, as a negative size would become a huge std::size_t.
    // With "530 Login incorrect." (20 bytes) and size 10, n is 9, the buffer holds "530 Login" and
    // its NUL, and the result is 20. A result of size or more thus means the text was cut; a null
    // buffer just asks for the length.
    if (out != nullptr && size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(text.size());
}

// Called inside the guarded lambdas, not before them, so that an exception thrown while the logon
// is made also ends as -1 with a reason.
remfile::Logon logon(const char *h, const char *u, const char *p, const char *a) {
    return remfile::make_logon(h, u, p, a);
}

} // namespace

using remfile::PutKind;

extern "C" {

int ftpsetactivemode(const char *, const char *, const char *, const char *, int mode) {
    return guarded([&] { remfile::op_set_active_mode(mode); });
}

// This entry, ftpput() and ftpputunique() differ only in the PutKind handed to op_put(), so a
// change there touches all three.
int ftpappend(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
              const char *remote, int transfertype) {
    return guarded([&] {
        remfile::op_put(logon(host, userid, passwd, acct), local, remote, transfertype, PutKind::Append);
    });
}

int ftpdelete(const char *host, const char *userid, const char *passwd, const char *acct, const char *name) {
    return guarded([&] { remfile::op_delete(logon(host, userid, passwd, acct), name); });
}

int ftpget(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
           const char *remote, const char *mode, int transfertype) {
    return guarded(
        [&] { remfile::op_get(logon(host, userid, passwd, acct), local, remote, mode, transfertype); });
}

int ftpput(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
           const char *remote, int transfertype) {
    return guarded([&] {
        remfile::op_put(logon(host, userid, passwd, acct), local, remote, transfertype, PutKind::Store);
    });
}

int ftpputunique(const char *host, const char *userid, const char *passwd, const char *acct,
                 const char *local, const char *remote, int transfertype) {
    return guarded([&] {
        remfile::op_put(logon(host, userid, passwd, acct), local, remote, transfertype, PutKind::Unique);
    });
}

int ftprename(const char *host, const char *userid, const char *passwd, const char *acct, const char *oldname,
              const char *newname) {
    return guarded([&] { remfile::op_rename(logon(host, userid, passwd, acct), oldname, newname); });
}

// ftpls() and ftpdir() are one operation; the last argument, false here and true there, is the
// whole difference.
int ftpls(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
          const char *pattern) {
    return guarded([&] { remfile::op_list(logon(host, userid, passwd, acct), local, pattern, false); });
}

int ftpdir(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
           const char *pattern) {
    return guarded([&] { remfile::op_list(logon(host, userid, passwd, acct), local, pattern, true); });
}

int ftppwd(const char *host, const char *userid, const char *passwd, const char *acct, char *dir, int size) {
    return guarded([&] { remfile::op_pwd(logon(host, userid, passwd, acct), dir, size); });
}

// ftpcd(), ftpmkd() and ftprmd() share op_directory() and differ in the FTP verb they pass, so the
// literal must be the protocol's own word.
int ftpcd(const char *host, const char *userid, const char *passwd, const char *acct, const char *dir) {
    return guarded([&] { remfile::op_directory(logon(host, userid, passwd, acct), "CWD", dir); });
}

int ftpmkd(const char *host, const char *userid, const char *passwd, const char *acct, const char *dir) {
    return guarded([&] { remfile::op_directory(logon(host, userid, passwd, acct), "MKD", dir); });
}

int ftprmd(const char *host, const char *userid, const char *passwd, const char *acct, const char *dir) {
    return guarded([&] { remfile::op_directory(logon(host, userid, passwd, acct), "RMD", dir); });
}

// There is no result, so the -1 of guarded() is dropped; a failure still shows in ftperrno and
// ftperrortext().
void ftplogoff(void) {
    guarded([] {
        remfile::close_session();
        remfile::sftp::close_session();
    });
}

// The same operation as ftpquotereply(), with a null buffer of size 0 because this caller gets no
// reply text.
int ftpquote(const char *host, const char *userid, const char *passwd, const char *acct,
             const char *command) {
    return guarded([&] { remfile::op_quote(logon(host, userid, passwd, acct), command, nullptr, 0); });
}

int ftpquotereply(const char *host, const char *userid, const char *passwd, const char *acct,
                  const char *command, char *reply, int size) {
    return guarded([&] { remfile::op_quote(logon(host, userid, passwd, acct), command, reply, size); });
}

int ftpsite(const char *host, const char *userid, const char *passwd, const char *acct, const char *command) {
    return guarded([&] { remfile::op_site(logon(host, userid, passwd, acct), command); });
}

int ftpsys(const char *host, const char *userid, const char *passwd, const char *acct, char *buf, int size) {
    return guarded([&] { remfile::op_sys(logon(host, userid, passwd, acct), buf, size); });
}

// C++ does not fix which of the two logons is made first, so when both would fail, either one's
// reason may be reported.
int ftpproxy(const char *host1, const char *userid1, const char *passwd1, const char *acct1,
             const char *host2, const char *userid2, const char *passwd2, const char *acct2,
             const char *file1, const char *file2, int transfertype) {
    return guarded([&] {
        remfile::op_proxy(logon(host1, userid1, passwd1, acct1), logon(host2, userid2, passwd2, acct2), file1,
                          file2, transfertype);
    });
}

// Not run through guarded(), which would clear the very text to be copied. Read the reply before
// calling another operation, as that starts by clearing it.
int ftplastreply(char *reply, int size) {
    return copy_text(remfile::last_reply(), reply, size);
}

// Outside guarded() like ftplastreply(), so asking twice, first for the length and then for the
// text, gives the same reason both times.
int ftperrortext(char *text, int size) {
    return copy_text(remfile::failure_reason(), text, size);
}

int ftpreget(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
             const char *remote, int transfertype) {
    return guarded([&] { remfile::op_reget(logon(host, userid, passwd, acct), local, remote, transfertype); });
}

int ftpreput(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
             const char *remote, int transfertype) {
    return guarded([&] { remfile::op_reput(logon(host, userid, passwd, acct), local, remote, transfertype); });
}

int ftplistinfo(const char *host, const char *userid, const char *passwd, const char *acct, const char *folder,
                ftp_listinfo_callback callback, void *context) {
    return guarded([&] {
        // Tested before the logon is made, so a missing callback fails without op_listinfo() being
        // started.
        if (callback == nullptr) {
            throw remfile::FtpError(FTPCOMMAND, "no callback for the entries");
        }
        remfile::op_listinfo(logon(host, userid, passwd, acct), folder, [&](const remfile::RemoteFacts &f) {
            // `info` lives for this one call and the name belongs to `f`, so a callback that wants
            // to keep either must copy it.
            ftp_file_info info;
            remfile::to_c(f, info);
            return callback(context, f.name.c_str(), &info) == 0;
        });
    });
}

int ftpfileinfo(const char *host, const char *userid, const char *passwd, const char *acct,
                const char *remote, struct ftp_file_info *info) {
    return guarded([&] {
        if (info == nullptr) {
            throw remfile::FtpError(FTPCOMMAND, "no place for the facts");
        }
        // Filled with unknown facts first (size -1, empty texts): if the logon or op_fileinfo()
        // throws, the second to_c() is not reached and the caller would be left with stale bytes.
        remfile::to_c(remfile::RemoteFacts{}, *info);
        remfile::to_c(remfile::op_fileinfo(logon(host, userid, passwd, acct), remote), *info);
    });
}

int ftpsetprogress(int on) {
    return guarded([&] {
        switch (on) {
        case 1:
            remfile::set_progress(remfile::ProgressSetting::On);
            break;
        case 0:
            remfile::set_progress(remfile::ProgressSetting::Off);
            break;
        case -1:
            remfile::set_progress(remfile::ProgressSetting::FromEnvironment);
            break;
        default:
            throw remfile::FtpError(FTPCOMMAND, "progress must be 1, 0 or -1");
        }
    });
}

// Not guarded, so it clears neither the last reply nor the reason, and the result is 0 whatever
// was asked. Either pointer may be null when the caller wants just one figure.
int ftplasttransfer(long long *bytes, double *seconds) {
    const remfile::TransferFigures &f = remfile::last_transfer();
    if (bytes != nullptr) {
        *bytes = f.bytes;
    }
    if (seconds != nullptr) {
        *seconds = f.seconds;
    }
    return 0;
}

// The result is op_ping()'s own value, which guarded() would replace by 0. No failure sets
// ftperrno or the reason here.
int ftpping(const char *host, int len, uint32_t *addr) {
    try {
        return remfile::op_ping(host, len, addr);
    } catch (...) {
        return PINGSOCKET;
    }
}
}
