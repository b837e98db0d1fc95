// The data pumps are loops over the data connection's Stream, whose waits
// (the socket helpers', OpenSSL's wants) end when no byte has moved for the
// reply timeout: a peer that stops reading or sending for that long ends
// the transfer, in either direction. Both directions copy through a 256 KiB buffer (for
// uploads to vsftpd over loopback this measured faster than sendfile());
// ASCII passes through the line-end converters. Under TLS an upload ends
// with our close_notify, and a download counts as complete only when the
// server's close_notify arrives: a TLS connection that just stops may
// have been cut by anyone on the way.
#include "transfer.h"

#include "config.h"
#include "data_channel.h"
#include "errors.h"
#include "line_ends.h"
#include "progress.h"
#include "session.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace remfile {
namespace {

constexpr std::size_t io_chunk = 1 << 18;

[[noreturn]] void local_error(const std::string &what) {
    throw FtpError(FTPLOCALFILE, what + ": " + system_error_text(errno));
}

bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Failure of the data connection itself. A timeout means the peer
// stalled; anything else means the transfer broke off.
[[noreturn]] void data_error(const Stream &s, const char *what) {
    if (s.failure() == Stream::Failure::Timeout) {
        throw FtpError(FTPFAILURE, std::string(what) + ": timed out");
    }
    if (s.failure() == Stream::Failure::Truncated) {
        throw FtpError(FTPABORT, std::string(what) + ": transfer truncated: " + s.failure_text());
    }
    throw FtpError(FTPABORT, std::string(what) + ": " + s.failure_text());
}

// `cap`: the most bytes the transfer may bring (0: no limit); beyond it the
// transfer ends with FTPFAILURE, and the connection with it.
void pump_to_local(Stream &sock, int file, bool ascii, int timeout_ms, std::uint64_t cap) {
    std::vector<char> buf(io_chunk);
    CrlfToLf conv;
    std::string text;
    std::uint64_t received = 0;
    for (;;) {
        const long n = sock.read(buf.data(), buf.size(), timeout_ms);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            data_error(sock, "receiving data");
        }
        const auto size = static_cast<std::size_t>(n);
        received += size;
        if (cap > 0 && received > cap) {
            throw FtpError(FTPFAILURE, "listing longer than " + std::to_string(cap) +
                                           " bytes (the limit REMFILE_LISTING_MAX sets)");
        }
        count_bytes(size);
        bool ok = true;
        if (ascii) {
            conv.convert(buf.data(), size, text);
            ok = write_all(file, text.data(), text.size());
        } else {
            ok = write_all(file, buf.data(), size);
        }
        if (!ok) {
            local_error("writing the local file");
        }
    }
    if (ascii) {
        conv.finish(text);
        if (!write_all(file, text.data(), text.size())) {
            local_error("writing the local file");
        }
    }
    // The server ended in order; answer its close_notify with ours.
    sock.finish(timeout_ms);
}

void pump_to_server(Stream &sock, int file, bool ascii, int timeout_ms) {
    std::vector<char> buf(io_chunk);
    std::string text;
    for (;;) {
        const ssize_t n = ::read(file, buf.data(), buf.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            local_error("reading the local file");
        }
        const auto size = static_cast<std::size_t>(n);
        bool ok = true;
        if (ascii) {
            lf_to_crlf(buf.data(), size, text);
            ok = sock.write_all(text.data(), text.size(), timeout_ms);
        } else {
            ok = sock.write_all(buf.data(), size, timeout_ms);
        }
        if (!ok) {
            data_error(sock, "sending data");
        }
        count_bytes(ascii ? text.size() : size);
    }
    if (!sock.finish(timeout_ms)) {
        data_error(sock, "ending the upload");
    }
}

// After an upload under TLS, what the server still sends on the data
// connection (a session ticket for the next one, its close_notify) is read
// while its final reply is awaited: a TLS 1.3 ticket serves only once, and
// the next data connection needs a fresh one.
void drain_until_reply(Control &c, Stream &data, int timeout_ms) {
    if (!c.data_protected()) {
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (clock::now() < deadline) {
        // What is there already comes first: the final reply may be in
        // before we look, the ticket ahead of it on the other connection.
        if (data.buffered() || wait_ready(data.fd(), POLLIN, 0)) {
            if (data.read(buf, sizeof buf, timeout_ms) <= 0) {
                return; // its close_notify, or a failure the final reply will tell of
            }
            continue;
        }
        if (c.reply_waiting()) {
            return;
        }
        wait_ready(data.fd(), POLLIN, 50);
    }
}

// The last reply of a transfer, after the data connection is done: within
// the reply timeout of its end, after a few more 1xx replies at most.
Reply final_reply(Control &c) {
    try {
        Reply r = c.read_reply();
        return c.final_reply(c.reply_deadline(), std::move(r));
    } catch (const ConnectionLost &e) {
        throw FtpError(FTPABORT, std::string("transfer aborted: ") + e.what());
    }
}

} // namespace

LocalFile LocalFile::for_reading(const std::string &path) {
    LocalFile f;
    f.path_ = path;
    f.fd_ = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.fd_.valid()) {
        local_error("cannot open local file '" + path + "'");
    }
    struct stat st {};
    if (::fstat(f.fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        local_error("cannot send local file '" + path + "'");
    }
    return f;
}

LocalFile LocalFile::for_writing(const std::string &path, bool append) {
    LocalFile f;
    f.path_ = path;
    f.append_ = append;
    const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0);
    // Each open() is one atomic step: O_EXCL tells whether this call made
    // the file; a file that is there already (made by another writer a
    // moment ago, too) is opened as it is. Only a file that went away in
    // between sends us round again, a few times at most.
    for (int round = 0; round < 4 && !f.fd_.valid(); ++round) {
        f.fd_ = Fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
        if (f.fd_.valid()) {
            f.created_ = true;
            break;
        }
        if (errno != EEXIST) {
            break;
        }
        f.fd_ = Fd(::open(path.c_str(), flags));
        if (!f.fd_.valid() && errno != ENOENT) {
            break;
        }
    }
    if (!f.fd_.valid()) {
        local_error("cannot open local file '" + path + "' for writing");
    }
    if (f.created_) {
        struct stat st {};
        if (::fstat(f.fd_.get(), &st) == 0) {
            f.made_dev_ = st.st_dev;
            f.made_ino_ = st.st_ino;
        }
    }
    return f;
}

bool LocalFile::still_ours_and_empty() const {
    // The name may have been taken over since (removed and made anew by
    // another writer): only the very file this call made, still empty, is
    // ours to remove.
    struct stat by_name {};
    struct stat by_fd {};
    return ::stat(path_.c_str(), &by_name) == 0 && ::fstat(fd_.get(), &by_fd) == 0 &&
           by_name.st_dev == made_dev_ && by_name.st_ino == made_ino_ && by_fd.st_size == 0;
}

LocalFile LocalFile::scratch() {
    LocalFile f;
    f.fd_ = Fd(::memfd_create("remfile-listing", MFD_CLOEXEC));
    if (!f.fd_.valid()) {
        local_error("cannot make a file in memory");
    }
    return f;
}

LocalFile::~LocalFile() {
    if (created_ && !began_ && still_ours_and_empty()) {
        ::unlink(path_.c_str());
    }
}

void LocalFile::begin_write() {
    began_ = true;
    struct stat st {};
    // Only a regular file can be emptied; "/dev/null" or a pipe is just written.
    const bool regular = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!append_ && !created_ && regular && ::ftruncate(fd_.get(), 0) != 0) {
        local_error("cannot empty local file '" + path_ + "'");
    }
}

void LocalFile::abandon() {
    if (created_ && still_ours_and_empty()) {
        ::unlink(path_.c_str());
    }
    created_ = false;
}

void ensure_type(Control &c, bool ascii) {
    const int want = ascii ? int{'A'} : int{'I'};
    if (c.current_type == want) {
        return;
    }
    const Reply r = c.command(ascii ? "TYPE A" : "TYPE I");
    if (r.kind() != 2) {
        throw FtpError(FTPCOMMAND, "TYPE refused: " + r.text());
    }
    c.current_type = want;
}

std::int64_t size_in_reply(const Reply &r) {
    for (const auto &line : r.lines) {
        const auto end = line.rfind(" bytes)");
        if (end == std::string::npos) {
            continue;
        }
        const auto open = line.rfind('(', end);
        if (open == std::string::npos || end - open - 1 == 0 || end - open - 1 > 18) {
            continue;
        }
        std::int64_t v = 0;
        bool ok = true;
        for (std::size_t i = open + 1; i < end; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                ok = false;
                break;
            }
            v = v * 10 + (line[i] - '0');
        }
        if (ok) {
            return v;
        }
    }
    return -1;
}

TransferOutcome run_transfer(Control &c, const std::string &command, Direction dir, LocalFile &file,
                             bool ascii, bool accept_no_data, std::int64_t restart) {
    check_command_line(command);
    ensure_type(c, ascii);
    DataChannel dc = DataChannel::prepare(c, active_mode());
    TransferOutcome out;
    if (restart > 0) {
        const Reply rr = c.command("REST " + std::to_string(restart));
        if (rr.code != 350) {
            throw RestRefused(FTPCOMMAND, "REST refused: " + rr.text());
        }
    }
    c.send(command);
    // The first reply within the reply timeout of sending, whatever the
    // data connection's TLS handshake took of it.
    const Clock::time_point by = c.reply_deadline();
    dc.await_reply(c);
    Reply r = c.read_reply(by);
    if (r.kind() != 1) {
        if (accept_no_data && r.kind() == 2) {
            // An empty listing answered "226" without a 150.
            out.final = std::move(r);
            c.resync();
            file.begin_write();
            return out;
        }
        file.abandon();
        c.resync();
        if (r.code == 425) {
            // "425 Failed to establish connection.": the command was fine,
            // the server could not reach or take the data connection.
            throw FtpError(FTPDATACONN, "no data connection: " + r.text());
        }
        throw FtpError(FTPCOMMAND, command.substr(0, command.find(' ')) + " refused: " + r.text());
    }
    out.preliminary = std::move(r);
    if (TransferScope *scope = current_transfer()) {
        scope->restart();
        if (scope->total() < 0 && dir == Direction::ToLocal && restart == 0) {
            scope->set_total(size_in_reply(out.preliminary));
        }
    }
    c.set_state(Control::State::Transfer);
    try {
        dc.establish(c);
        const int wait_ms = c.timeouts().reply_ms;
        if (dir == Direction::ToLocal) {
            file.begin_write();
            // A listing is kept whole by its reader: one that never ends
            // must not fill the disk or the reader's memory.
            pump_to_local(dc.stream(), file.fd(), ascii, wait_ms, accept_no_data ? listing_max_bytes() : 0);
        } else {
            pump_to_server(dc.stream(), file.fd(), ascii, wait_ms);
            drain_until_reply(c, dc.stream(), wait_ms);
        }
    } catch (const FtpError &e) {
        dc.close();
        if (e.code() == FTPFAILURE) {
            throw; // a stall: the control connection is left Transfer, so it is dropped
        }
        // Closing our end makes the server finish with "426 Connection
        // closed; transfer aborted."; reading that reply keeps the control
        // connection in step for the next call.
        try {
            final_reply(c);
            c.set_state(Control::State::Ready);
        } catch (const FtpError &) {
            // The control connection went too; the cache will replace it.
        }
        throw;
    }
    dc.close();
    out.final = final_reply(c);
    c.set_state(Control::State::Ready);
    c.resync();
    if (out.final.kind() != 2) {
        throw FtpError(FTPABORT, "transfer failed: " + out.final.text());
    }
    return out;
}

} // namespace remfile
