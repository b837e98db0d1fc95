// Resumed binary transfers: a download that goes on from the local file's
// length, an upload that goes on from the remote file's size.
//
// Where the server keeps the offset matters: REST is sent after EPSV/PASV,
// right before RETR or STOR (run_transfer). Servers differ on REST before
// STOR: vsftpd and pyftpdlib take it; proftpd without "AllowStoreRestart
// on" (its default) answers STOR with
//   451 report.bin: Append/Restart not permitted, try again
// and there the upload goes on with APPE, which appends at the remote end.
// Either way the remote size is asked again afterwards: a server that took
// REST and then wrote from the start would leave a file of the wrong
// length, and that must not pass as success.
#include "errors.h"
#include "operations.h"
#include "progress.h"
#include "remote_facts.h"
#include "sftp_operations.h"
#include "transfer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace remfile {
namespace {

void binary_only(int type) {
    if (ascii_type(type)) {
        throw FtpError(FTPCOMMAND,
                       "a resumed transfer must be binary: offsets differ after line-end conversion");
    }
}

void seek_to(int fd, std::int64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        throw FtpError(FTPLOCALFILE, "cannot seek in the local file");
    }
}

} // namespace

void op_reget(const Logon &l, const char *local, const char *remote, int type) {
    if (sftp::is_sftp(l)) {
        return sftp::reget(l, local, remote, type);
    }
    binary_only(type);
    const std::string r = remote_name(remote);
    const std::string path = local_name(local);
    // Appending; a file made here and never written is removed again.
    LocalFile file = LocalFile::for_writing(path, true);
    TransferScope progress(r, -1);
    with_session(l, [&](Control &c) {
        const std::int64_t have = local_size(file.fd());
        if (have < 0) {
            throw FtpError(FTPLOCALFILE, "cannot resume into " + path + ": not a regular file");
        }
        const RemoteSize size = ask_size(c, r);
        if (size.kind == RemoteSize::Kind::Known) {
            if (have == size.bytes) {
                // Complete already (an empty remote file made an empty
                // local one, which stays).
                file.begin_write();
                return;
            }
            if (have > size.bytes) {
                throw FtpError(FTPFAILURE, path + " is longer than " + r + " (" + std::to_string(have) +
                                               " > " + std::to_string(size.bytes) +
                                               " bytes): not a part of it");
            }
            progress.set_total(size.bytes);
        }
        progress.set_done(have);
        run_transfer(c, "RETR " + r, Direction::ToLocal, file, false, false, have);
    });
}

void op_reput(const Logon &l, const char *local, const char *remote, int type) {
    if (sftp::is_sftp(l)) {
        return sftp::reput(l, local, remote, type);
    }
    binary_only(type);
    const std::string r = remote_name(remote);
    const std::string path = local_name(local);
    LocalFile file = LocalFile::for_reading(path);
    const std::int64_t length = local_size(file.fd());
    if (length < 0) {
        errno = EINVAL;
        throw FtpError(FTPLOCALFILE, "cannot resume from " + path + ": not a regular file");
    }
    TransferScope progress(r, length);
    with_session(l, [&](Control &c) {
        const RemoteSize size = ask_size(c, r);
        if (size.kind == RemoteSize::Kind::Unknown) {
            throw FtpError(FTPCOMMAND, "the server does not tell the size of " + r + ", so cannot resume");
        }
        const std::int64_t there = size.kind == RemoteSize::Kind::Known ? size.bytes : 0;
        if (there == length) {
            return; // complete already
        }
        if (there > length) {
            throw FtpError(FTPFAILURE, r + " is longer than " + path + " (" + std::to_string(there) + " > " +
                                           std::to_string(length) + " bytes): not a part of it");
        }
        progress.set_done(there);
        seek_to(file.fd(), there);
        if (there == 0) {
            run_transfer(c, "STOR " + r, Direction::ToServer, file, false);
        } else {
            try {
                run_transfer(c, "STOR " + r, Direction::ToServer, file, false, false, there);
            } catch (const RestRefused &) {
                seek_to(file.fd(), there);
                run_transfer(c, "APPE " + r, Direction::ToServer, file, false);
            } catch (const FtpError &e) {
                // REST taken, STOR after it refused: the server will not
                // write into the middle of a file. APPE writes at its end.
                if (e.code() != FTPCOMMAND) {
                    throw;
                }
                seek_to(file.fd(), there);
                run_transfer(c, "APPE " + r, Direction::ToServer, file, false);
            }
        }
        const RemoteSize after = ask_size(c, r);
        if (after.kind != RemoteSize::Kind::Known || after.bytes != length) {
            throw FtpError(FTPABORT, "after the upload " + r + " does not have the local length " +
                                         std::to_string(length));
        }
    });
}

} // namespace remfile
