// The data pumps wait through the socket helpers, whose clock restarts
// only when a byte moves: a peer that stops reading or sending for the
// reply timeout ends the transfer after that timeout, in either direction.
// Both directions copy through a 256 KiB buffer (for uploads to vsftpd
// over loopback this measured faster than sendfile()); ASCII passes
// through the line-end converters.
#include "transfer.h"

#include "data_channel.h"
#include "errors.h"
#include "line_ends.h"
#include "session.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace remfile {
namespace {

constexpr std::size_t io_chunk = 1 << 18;

[[noreturn]] void local_error(const std::string &what) {
    throw FtpError(FTPLOCALFILE, what + ": " + std::strerror(errno));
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

// Failure of the data socket itself. A timeout means the peer stalled;
// anything else means the transfer broke off.
[[noreturn]] void data_error(const char *what) {
    if (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK) {
        throw FtpError(FTPFAILURE, std::string(what) + ": timed out");
    }
    throw FtpError(FTPABORT, std::string(what) + ": " + std::strerror(errno));
}

void pump_to_local(int sock, int file, bool ascii, int timeout_ms) {
    std::vector<char> buf(io_chunk);
    CrlfToLf conv;
    std::string text;
    for (;;) {
        const ssize_t n = recv_some(sock, buf.data(), buf.size(), timeout_ms);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            data_error("receiving data");
        }
        const auto size = static_cast<std::size_t>(n);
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
}

void pump_to_server(int sock, int file, bool ascii, int timeout_ms) {
    std::vector<char> buf(io_chunk);
    std::string text;
    for (;;) {
        const ssize_t n = ::read(file, buf.data(), buf.size());
        if (n == 0) {
            return;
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
            ok = send_all(sock, text.data(), text.size(), timeout_ms);
        } else {
            ok = send_all(sock, buf.data(), size, timeout_ms);
        }
        if (!ok) {
            data_error("sending data");
        }
    }
}

// The last reply of a transfer, after the data connection is done.
Reply final_reply(Control &c) {
    try {
        Reply r = c.read_reply();
        while (r.kind() == 1) {
            r = c.read_reply();
        }
        return r;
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
        local_error("cannot open " + path);
    }
    struct stat st {};
    if (::fstat(f.fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        local_error("cannot send " + path);
    }
    return f;
}

LocalFile LocalFile::for_writing(const std::string &path, bool append) {
    LocalFile f;
    f.path_ = path;
    f.append_ = append;
    f.fd_ = Fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0)));
    if (!f.fd_.valid() && errno == ENOENT) {
        f.fd_ =
            Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (append ? O_APPEND : 0), 0666));
        f.created_ = f.fd_.valid();
    }
    if (!f.fd_.valid()) {
        local_error("cannot write " + path);
    }
    return f;
}

LocalFile::~LocalFile() {
    if (created_ && !began_) {
        ::unlink(path_.c_str());
    }
}

void LocalFile::begin_write() {
    began_ = true;
    struct stat st {};
    // Only a regular file can be emptied; "/dev/null" or a pipe is just written.
    const bool regular = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!append_ && !created_ && regular && ::ftruncate(fd_.get(), 0) != 0) {
        local_error("cannot empty " + path_);
    }
}

void LocalFile::abandon() {
    if (created_) {
        ::unlink(path_.c_str());
        created_ = false;
    }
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

TransferOutcome run_transfer(Control &c, const std::string &command, Direction dir, LocalFile &file,
                             bool ascii, bool accept_no_data) {
    check_command_line(command);
    ensure_type(c, ascii);
    DataChannel dc = DataChannel::prepare(c, active_mode());
    TransferOutcome out;
    c.send(command);
    Reply r = c.read_reply();
    if (r.kind() != 1) {
        if (accept_no_data && r.kind() == 2) {
            // An empty listing answered "226" without a 150.
            out.final = std::move(r);
            file.begin_write();
            return out;
        }
        file.abandon();
        if (r.code == 425) {
            // "425 Failed to establish connection.": the command was fine,
            // the server could not reach or take the data connection.
            throw FtpError(FTPDATACONN, "no data connection: " + r.text());
        }
        throw FtpError(FTPCOMMAND, "refused: " + r.text());
    }
    out.preliminary = std::move(r);
    c.set_state(Control::State::Transfer);
    try {
        dc.establish(c);
        if (dir == Direction::ToLocal) {
            file.begin_write();
            pump_to_local(dc.fd(), file.fd(), ascii, c.timeouts().reply_ms);
        } else {
            pump_to_server(dc.fd(), file.fd(), ascii, c.timeouts().reply_ms);
            ::shutdown(dc.fd(), SHUT_WR);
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
    if (out.final.kind() != 2) {
        throw FtpError(FTPABORT, "transfer failed: " + out.final.text());
    }
    return out;
}

} // namespace remfile
