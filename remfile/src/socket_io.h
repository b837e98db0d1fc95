// Sockets with timeouts: an owning descriptor, connecting to every address
// a name resolves to, and waits that never block longer than asked.
#pragma once

#include "host_text.h"

#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace remfile {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;

    int family() const { return addr.ss_family; }
    int port() const;
    void set_port(int port);
    std::string ip() const; // numeric address, no brackets
    bool same_ip(const Endpoint &o) const;
};

// Resolves the host and tries every address in turn. Errors: FTPSERVICE (the
// service name is unknown), FTPHOST (the name is not resolved), FTPSOCKET (no
// socket could be made for any address), FTPCONNECT (every connect failed or
// timed out).
Fd connect_host(const HostText &host, int timeout_ms, Endpoint &peer, Endpoint &local);

// Tries the addresses in order and returns the first connection made; the
// resolver's answer goes through here, so a test can hand it a list of its
// own. Errors: FTPSOCKET when no address gave a socket, FTPCONNECT when
// every connect failed or timed out (also for an empty list).
Fd connect_any(const std::vector<Endpoint> &addresses, int timeout_ms, Endpoint &peer, Endpoint &local);

// Connects to one address; returns an invalid Fd on failure or timeout and
// leaves the reason in errno.
Fd connect_endpoint(const Endpoint &to, int timeout_ms);

// Waits until fd is ready for `events` (POLLIN/POLLOUT). False on timeout.
// Readiness includes errors and hang-ups, which the next read or write
// reports.
bool wait_ready(int fd, short events, int timeout_ms);

// Every wait on the network follows one rule: it ends when no byte has
// moved for the timeout. A byte moved restarts the clock; a wakeup that
// moved nothing (a spurious readiness, EINTR, EAGAIN) does not, so a peer
// that stops reading or writing is given up after the timeout, not after
// some multiple of it.

// Sends all bytes. Returns false (errno set, ETIMEDOUT when no byte could
// be sent for timeout_ms) when it could not.
bool send_all(int fd, const char *data, std::size_t size, int timeout_ms);

// Receives what is there, at most `size` bytes, waiting up to timeout_ms
// for the first one. Returns the count, 0 at the end of the stream, or -1
// with errno set (ETIMEDOUT when nothing came in time).
ssize_t recv_some(int fd, char *buf, std::size_t size, int timeout_ms);

void set_nodelay(int fd);
void local_endpoint(int fd, Endpoint &out);

} // namespace remfile
