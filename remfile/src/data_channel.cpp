/*
 * Sets up the separate connection that carries file data, in passive mode (we connect to a port
 * the server names) or active mode (the server connects to a port we announce). prepare() comes
 * before the transfer command, await_reply() before its reply is read, and establish() last,
 * leaving a plain or TLS stream in stream_. On the way the socket passes from sock_, through a
 * handshake under TLS, to that stream. Refusals of EPSV and EPRT are remembered in the Control, so
 * later calls on it go straight to the older commands.
 */
#include "data_channel.h"

#include "errors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace remfile {
namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number of at most `max_digits` digits at s[i].
bool read_number(std::string_view s, std::size_t &i, int max_digits, int &value) {
    int n = 0;
    int v = 0;
    while (i < s.size() && digit(s[i]) && n < max_digits) {
        v = v * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    // A digit left over after max_digits makes the whole number invalid instead of being cut:
    // "123456" with a limit of 5 fails. The limit also keeps v far from overflowing.
    if (n == 0 || (i < s.size() && digit(s[i]))) {
        return false;
    }
    value = v;
    return true;
}

// (<d><d><d>port<d>) at line[open] where <d> is any printable delimiter,
// usually '|'; -1 when it is not there.
int epsv_port_at(std::string_view line, std::size_t open) {
    // Guarantees that the bracket, the three delimiters and one more character can be indexed
    // below.
    if (open + 5 > line.size()) {
        return -1;
    }
    const char d = line[open + 1];
    if (d < 33 || d > 126 || digit(d) || line[open + 2] != d || line[open + 3] != d) {
        return -1;
    }
    std::size_t i = open + 4;
    int port = 0;
    if (!read_number(line, i, 5, port) || i + 1 >= line.size() || line[i] != d || line[i + 1] != ')') {
        return -1;
    }
    return port >= 1 && port <= 65535 ? port : -1;
}

} // namespace

int parse_epsv_port(std::string_view line) {
    // The text before the port may hold brackets of its own:
    //   229 Entering Extended Passive Mode (|||6446|)
    //   229 EPSV ok (port follows) (|||6446|)
    for (auto open = line.find('('); open != std::string_view::npos; open = line.find('(', open + 1)) {
        // In the second example "(port follows)" fails because 'p' and 'o' differ where equal
        // delimiters must stand, so the search moves on to the next bracket.
        const int port = epsv_port_at(line, open);
        if (port > 0) {
            return port;
        }
    }
    return -1;
}

int parse_pasv_port(std::string_view line) {
    // Skip "227" and look for the first digit of h1.
    std::size_t i = line.size() > 3 ? 3 : line.size();
    // No bracket is required before the numbers, so replies that leave the brackets out are read
    // as well.
    while (i < line.size() && !digit(line[i])) {
        ++i;
    }
    int v[6];
    for (int k = 0; k < 6; ++k) {
        if (!read_number(line, i, 3, v[k]) || v[k] > 255) {
            return -1;
        }
        if (k < 5) {
            if (i >= line.size() || line[i] != ',') {
                return -1;
            }
            ++i;
        }
    }
    // The port comes as high and low byte: "19,137" is 19 * 256 + 137 = 5001. The four address
    // numbers are checked for range but not returned; passive() connects to the control
    // connection's peer instead.
    const int port = v[4] * 256 + v[5];
    return port >= 1 ? port : -1;
}

void set_io_timeouts(int fd, int ms) {
    timeval tv{};
    // Splits the milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 us.
    // A value of 0 would switch the socket timeouts off.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

DataChannel DataChannel::prepare(Control &c, bool active) {
    DataChannel dc;
    dc.active_ = active;
    if (active) {
        dc.active(c);
    } else {
        dc.passive(c);
    }
    return dc;
}

int passive_port(Control &c) {
    if (!c.epsv_refused) {
        const Reply r = c.command("EPSV");
        if (r.code == 229) {
            const int port = parse_epsv_port(r.lines.back());
            if (port < 0) {
                throw FtpError(FTPDATACONN, "unreadable EPSV reply: " + r.text());
            }
            return port;
        }
        // Only a 5xx counts as "not supported" and leads to PASV. Another failure, such as a 4xx,
        // ends this attempt without setting the flag, so EPSV is tried again next time.
        if (r.kind() != 5) {
            throw FtpError(FTPDATACONN, "EPSV failed: " + r.text());
        }
        c.epsv_refused = true; // "500 Unknown command." from older servers
    }
    // A PASV reply has room for a four-byte IPv4 address only.
    if (c.peer().family() != AF_INET) {
        throw FtpError(FTPDATACONN, "EPSV refused and PASV cannot work over IPv6");
    }
    const Reply r = c.command("PASV");
    if (r.code != 227) {
        throw FtpError(FTPDATACONN, "PASV failed: " + r.text());
    }
    const int port = parse_pasv_port(r.lines.back());
    if (port < 0) {
        throw FtpError(FTPDATACONN, "unreadable PASV reply: " + r.text());
    }
    return port;
}

void announce_port(Control &c, const Endpoint &where) {
    const std::string ip = where.ip();
    const int p = where.port();
    if (!c.eprt_refused) {
        // EPRT numbers the address families itself: 1 is IPv4 and 2 is IPv6.
        const char proto = where.family() == AF_INET6 ? '2' : '1';
        const Reply r =
            c.command("EPRT |" + std::string(1, proto) + "|" + ip + "|" + std::to_string(p) + "|");
        if (r.kind() == 2) {
            return;
        }
        if (r.kind() != 5) {
            throw FtpError(FTPDATACONN, "EPRT failed: " + r.text());
        }
        c.eprt_refused = true;
    }
    if (where.family() != AF_INET) {
        throw FtpError(FTPDATACONN, "EPRT refused and PORT cannot work over IPv6");
    }
    std::string hp = ip;
    // PORT takes address and port as six comma-separated bytes, so the dots become commas and port
    // 5001 is sent as "19,137".
    std::replace(hp.begin(), hp.end(), '.', ',');
    const Reply r = c.command("PORT " + hp + "," + std::to_string(p / 256) + "," + std::to_string(p % 256));
    if (r.kind() != 2) {
        throw FtpError(FTPDATACONN, "PORT failed: " + r.text());
    }
}

void DataChannel::passive(Control &c) {
    // A copy of the control connection's peer in which only the port changes, so the data
    // connection goes to the same host.
    Endpoint to = c.peer();
    to.set_port(passive_port(c));
    sock_ = connect_endpoint(to, c.timeouts().connect_ms);
    if (!sock_.valid()) {
        throw FtpError(FTPDATACONN, std::string("data connection failed: ") + system_error_text(errno));
    }
    set_io_timeouts(sock_.get(), c.timeouts().reply_ms);
    if (c.data_protected()) {
        // The handshake is only begun here and now owns the socket, leaving sock_ empty.
        // await_reply() or establish() completes it, since the server may not answer in TLS until
        // it has the transfer command.
        handshake_ = c.tls()->begin(std::move(sock_), true);
    }
}

void DataChannel::active(Control &c) {
    Endpoint here = c.local();
    // Port 0 lets the system pick a free one, on the same local address that the control
    // connection uses.
    here.set_port(0);
    listener_ = Fd(::socket(here.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr *>(&here.addr), here.len) != 0 ||
        ::listen(listener_.get(), 1) != 0) {
        throw FtpError(FTPDATACONN,
                       std::string("cannot listen for the data connection: ") + system_error_text(errno));
    }
    // Reads back the port the system chose, which announce_port() needs. The socket is already
    // listening by then, so the server may connect as soon as it has the announcement.
    local_endpoint(listener_.get(), here);
    announce_port(c, here);
}

void DataChannel::await_reply(Control &c) {
    // Only passive mode under TLS has a handshake under way at this point; the other cases have
    // nothing to drive while the reply is outstanding.
    if (!handshake_) {
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(c.timeouts().reply_ms);
    while (!c.reply_waiting()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // Watches both connections, as either may speak first. When only the control connection
        // wakes the poll, the loop asks reply_waiting() again, because the bytes may be TLS
        // housekeeping and no reply.
        pollfd p[2] = {{c.poll_fd(), POLLIN, 0}, {handshake_->fd(), POLLIN, 0}};
        if (left <= 0 || ::poll(p, 2, static_cast<int>(left)) <= 0) {
            return; // the reply wait that follows times out on its own
        }
        if (p[1].revents != 0) {
            // The server speaks TLS before its reply: go through with it.
            std::unique_ptr<TlsHandshake> h = std::move(handshake_);
            try {
                stream_ = h->complete(c.timeouts().reply_ms, FTPDATACONN);
            } catch (const FtpError &e) {
                // Kept for establish() to throw, so the caller can still read the server's reply
                // on the control connection first.
                early_failure_ = std::make_unique<FtpError>(e);
            }
            return;
        }
    }
}

void DataChannel::establish(Control &c) {
    // Must come first: in active mode there is no socket in sock_ until the server has connected.
    if (active_) {
        accept_server(c);
    }
    if (early_failure_) {
        throw *early_failure_;
    }
    if (stream_) {
        return; // the handshake finished while the reply was awaited
    }
    if (c.data_protected()) {
        // Passive mode normally brings the handshake begun in passive(); active mode starts one
        // now on the socket just accepted.
        std::unique_ptr<TlsHandshake> h =
            handshake_ ? std::move(handshake_) : c.tls()->begin(std::move(sock_), true);
        stream_ = h->complete(c.timeouts().reply_ms, FTPDATACONN);
    } else {
        stream_ = std::make_unique<PlainStream>(std::move(sock_));
    }
}

void DataChannel::accept_server(Control &c) {
    using clock = std::chrono::steady_clock;
    // Fixed once for the whole loop, so connections from other addresses cannot prolong the wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(c.timeouts().connect_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !wait_ready(listener_.get(), POLLIN, static_cast<int>(left))) {
            throw FtpError(FTPDATACONN, "the server did not open the data connection in time");
        }
        Endpoint from;
        from.len = sizeof from.addr;
        Fd s(::accept4(listener_.get(), reinterpret_cast<sockaddr *>(&from.addr), &from.len, SOCK_CLOEXEC));
        if (!s.valid()) {
            // An interrupted call, or a peer that hung up before being accepted, says nothing
            // about the server's own connection; the wait goes on for the time left.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            throw FtpError(FTPDATACONN, std::string("accept failed: ") + system_error_text(errno));
        }
        // Anyone may connect to the port we announced; only the server's
        // own address may feed or take the file.
        if (!from.same_ip(c.peer())) {
            continue;
        }
        sock_ = std::move(s);
        // One data connection is all a transfer needs, so the port stops listening once the server
        // is in.
        listener_.reset();
        set_io_timeouts(sock_.get(), c.timeouts().reply_ms);
        return;
    }
}

} // namespace remfile
