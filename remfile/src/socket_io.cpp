// Blocking sockets driven by poll(): every connect, read and write waits at
// most its timeout, so no call of the library can hang on a silent peer.
#include "socket_io.h"

#include "errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace remfile {

// Closes the descriptor held before taking the new one, so an Fd owns at most one. Without an
// argument it only closes, which is what the destructor relies on. Never pass the number already
// held: it would be closed and then kept.
void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

// Ports are stored in network byte order and returned in host order. An Endpoint still zeroed has
// neither family and gives 0.
int Endpoint::port() const {
    if (family() == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
    }
    if (family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port);
    }
    return 0;
}

// The family must be set first, as with any other one nothing is stored. Only the low 16 bits of
// the port survive the cast, so callers keep it within 0 to 65535.
void Endpoint::set_port(int port) {
    const auto p = htons(static_cast<uint16_t>(port));
    if (family() == AF_INET) {
        reinterpret_cast<sockaddr_in *>(&addr)->sin_port = p;
    } else if (family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port = p;
    }
}

std::string Endpoint::ip() const {
    // Large enough for either family's text, and zeroed so that an unknown family yields an empty
    // string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr, buf, sizeof buf);
    } else if (family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// Ports are ignored, so two connections to one machine match. An IPv4 address and its IPv4-mapped
// IPv6 form do not, because the families differ.
bool Endpoint::same_ip(const Endpoint &o) const {
    if (family() != o.family()) {
        return false;
    }
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(&o.addr)->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(&o.addr)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

bool wait_ready(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    // Fixed once, so repeated signals cannot stretch the wait: with 5000 ms asked and a signal
    // after 3200, the next poll() gets 1800.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno != EINTR) {
            return true; // let the following call report the error
        }
        // A signal moved no byte: wait only for the rest of the time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // A negative timeout would make poll() wait forever, so a deadline already passed must end
        // here.
        if (left <= 0) {
            return false;
        }
        timeout_ms = static_cast<int>(left);
    }
}

namespace {

// The time left until `deadline`, for poll(); 0 once it has passed.
int ms_left(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so less than a millisecond left already counts as 0, which callers
    // treat as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::chrono::steady_clock::time_point after(int timeout_ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

} // namespace

// Both try the socket first and wait only when it has nothing to give or
// no room to take: bulk transfers then cost one system call per chunk.
bool send_all(int fd, const char *data, std::size_t size, int timeout_ms) {
    auto deadline = after(timeout_ms);
    while (size > 0) {
        // MSG_DONTWAIT keeps this one call from blocking although the socket is in blocking mode.
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // The kernel may take only part: of 10000 bytes it may accept 4000, and the next round
            // offers the remaining 6000 with a fresh timeout.
            data += n;
            size -= static_cast<std::size_t>(n);
            deadline = after(timeout_ms);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        // Nothing moved: the clock runs on.
        const int left = ms_left(deadline);
        if (left == 0 || !wait_ready(fd, POLLOUT, left)) {
            // errno may still hold EAGAIN from send(); callers tell a timeout from a broken
            // connection by this value.
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

ssize_t recv_some(int fd, char *buf, std::size_t size, int timeout_ms) {
    // Never restarted, since the first bytes to arrive end the call.
    const auto deadline = after(timeout_ms);
    for (;;) {
        const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        const int left = ms_left(deadline);
        if (left == 0 || !wait_ready(fd, POLLIN, left)) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

void set_nodelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void local_endpoint(int fd, Endpoint &out) {
    // getsockname() reads this as the room available and overwrites it with the address's real
    // length; 0 afterwards marks an unknown address.
    out.len = sizeof out.addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&out.addr), &out.len) != 0) {
        out.len = 0;
    }
}

Fd connect_endpoint(const Endpoint &to, int timeout_ms) {
    // Non-blocking from the start, so connect() returns at once with EINPROGRESS and the wait for
    // it can be bounded.
    Fd s(::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) {
        return s;
    }
    if (::connect(s.get(), reinterpret_cast<const sockaddr *>(&to.addr), to.len) != 0) {
        if (errno != EINPROGRESS) {
            return Fd();
        }
        if (!wait_ready(s.get(), POLLOUT, timeout_ms)) {
            errno = ETIMEDOUT;
            return Fd();
        }
        // The socket also turns writable when the attempt fails, so only SO_ERROR tells the
        // outcome. It is copied to errno, where connect_any() looks for the reason.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            errno = err;
            return Fd();
        }
    }
    // Back to blocking: reads and writes wait through poll() with timeouts.
    const int flags = ::fcntl(s.get(), F_GETFL);
    ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

Fd connect_host(const HostText &host, int timeout_ms, Endpoint &peer, Endpoint &local) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: on a machine with loopback only it would hide
    // 127.0.0.1 and ::1, which are exactly what local servers use.
    addrinfo *res = nullptr;
    const int rc = ::getaddrinfo(host.node.c_str(), host.service.c_str(), &hints, &res);
    if (rc != 0) {
        if (rc == EAI_SERVICE) {
            throw FtpError(FTPSERVICE, "unknown service " + host.service);
        }
        throw FtpError(FTPHOST, std::string("cannot resolve host: ") + ::gai_strerror(rc));
    }
    // Frees the resolver's list on every way out, exceptions included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
    std::vector<Endpoint> addresses;
    for (const addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        Endpoint to;
        std::memcpy(&to.addr, ai->ai_addr, ai->ai_addrlen);
        to.len = ai->ai_addrlen;
        addresses.push_back(to);
    }
    try {
        return connect_any(addresses, timeout_ms, peer, local);
    } catch (const FtpError &e) {
        // FTPSOCKET passes through unchanged; only a failed connect is reworded with the host and
        // service.
        if (e.code() != FTPCONNECT) {
            throw;
        }
        // The reason names what was asked for: "cannot connect to
        // 127.0.0.1 port 2121: Connection refused".
        const std::string why = e.what();
        const auto colon = why.find(':');
        throw FtpError(FTPCONNECT, "cannot connect to " + host.node + " port " + host.service +
                                       (colon == std::string::npos ? std::string() : why.substr(colon)));
    }
}

Fd connect_any(const std::vector<Endpoint> &addresses, int timeout_ms, Endpoint &peer, Endpoint &local) {
    bool any_socket = false;
    // Reported only when the list is empty, as each attempt overwrites it.
    int last_errno = ECONNREFUSED;
    for (const Endpoint &to : addresses) {
        // Cleared so that an error left by an earlier address is not taken for this one's.
        errno = 0;
        // Each address gets the full timeout, so three silent ones at 10 seconds each can take 30
        // in all.
        Fd s = connect_endpoint(to, timeout_ms);
        if (s.valid()) {
            // peer and local are written only on success.
            peer = to;
            local_endpoint(s.get(), local);
            set_nodelay(s.get());
            return s;
        }
        // connect_endpoint fails before socket() only when errno says so.
        if (errno != EAFNOSUPPORT && errno != EMFILE && errno != ENFILE && errno != ENOBUFS &&
            errno != ENOMEM && errno != EPROTONOSUPPORT) {
            any_socket = true;
        }
        // The last address decides the text: if the first is refused and the second times out, the
        // timeout is reported.
        last_errno = errno;
    }
    if (!addresses.empty() && !any_socket) {
        throw FtpError(FTPSOCKET, std::string("cannot create a socket: ") + system_error_text(last_errno));
    }
    throw FtpError(FTPCONNECT, std::string("cannot connect: ") + system_error_text(last_errno));
}

} // namespace remfile
