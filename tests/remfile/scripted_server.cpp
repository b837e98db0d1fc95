/*
 * Plays the server side of FTP sessions over loopback sockets, on a thread of its own, while the
 * test drives the client from another. run() accepts a control connection per script and lends the
 * script a Peer, which buffers incoming bytes, cuts them into command lines and handles data
 * connections. Peers write to the command log owned by ScriptedServer, so a mutex guards it, and
 * an atomic flag ends their sliced waits early. Call join() before reading results that a script
 * stored through captured references.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remfile_test {
namespace {

// The port field stays zero from the zeroed address, so the kernel picks a free port and
// getsockname() reads it back. On failure the result is -1 and port is 0.
int listen_loopback(int &port, bool v6) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = in6addr_loopback;
        len = sizeof *sa;
    } else {
        auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *sa;
    }
    // Never fall back to an automatic bind, which would listen on every
    // interface: without the loopback address there is no server.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        port = 0;
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    port = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return fd;
}

// A hang-up or socket error also makes poll() return above zero, so the recv() that follows sees
// the end of the connection. A negative fd is ignored by poll() and just uses up the time.
bool wait_in(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

void send_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would kill the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        // send() may take part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void close_fd(int fd, bool reset) {
    if (fd < 0) {
        return;
    }
    if (reset) {
        // Linger on with zero seconds makes close() drop unsent data and send RST instead of the
        // usual FIN.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

Peer::~Peer() {
    close_fd(fd_);
    close_fd(data_listener_);
}

// The timeout restarts with each chunk received. Bytes after the line end stay in in_: if "USER
// a\r\nPASS b\r\n" arrives in one read, the second call returns "PASS b" without touching the
// socket.
std::string Peer::command(int timeout_ms) {
    for (;;) {
        const auto nl = in_.find('\n');
        if (nl != std::string::npos) {
            std::string line = in_.substr(0, nl);
            in_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::lock_guard<std::mutex> g(mu_);
            log_.push_back(line);
            return line;
        }
        if (fd_ < 0 || !readable(timeout_ms)) {
            return "";
        }
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            return "";
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Peer::readable(int timeout_ms) {
    // In slices, so a server being destroyed does not wait out a script.
    for (int waited = 0; waited < timeout_ms && !stop_; waited += 50) {
        // A timeout is rounded up to whole slices: 120 ms takes three, up to 150 ms.
        if (wait_in(fd_, 50)) {
            return true;
        }
    }
    return false;
}

bool Peer::client_closed(int timeout_ms) {
    if (fd_ < 0) {
        return true;
    }
    if (!readable(timeout_ms)) {
        return false;
    }
    char ch;
    // Peeking leaves the byte in the socket for a later command(); a result of 0 is an orderly
    // close.
    return ::recv(fd_, &ch, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool Peer::expect(std::string_view prefix) {
    // The line is consumed and logged even when it doesn't match, and "STOR f" also accepts "STOR
    // foo".
    return command().starts_with(prefix);
}

void Peer::send(std::string_view raw) {
    send_all_fd(fd_, raw);
}

void Peer::login() {
    reply("220 scripted server ready");
    if (expect("USER")) {
        reply("331 password please");
    }
    if (expect("PASS")) {
        reply("230 logged in");
    }
}

int Peer::listen_data() {
    int port = 0;
    // A script may call this once per transfer; the previous listener is closed first so that it
    // doesn't leak.
    close_fd(data_listener_);
    data_listener_ = listen_loopback(port, v6_);
    return port;
}

int Peer::accept_data() {
    if (data_listener_ < 0 || !wait_in(data_listener_, 5000)) {
        return -1;
    }
    // The caller owns the returned descriptor; the listener stays open.
    return ::accept4(data_listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

int Peer::connect_to(const std::string &ip, int port, const char *from_ip) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from_ip != nullptr) {
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, from_ip, &me.sin_addr);
        (void)::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Peer::connect_to6(int port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    sa.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Peer::hang_up(bool reset) {
    close_fd(fd_, reset);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // socket.
    fd_ = -1;
}

void Peer::wait_for_close(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fd_ >= 0 && !stop_ && std::chrono::steady_clock::now() < end) {
        if (!wait_in(fd_, 50)) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            return;
        }
        // Reading is what brings the end of the stream into view; the bytes are kept so that
        // command() can still return them.
        in_.append(buf, static_cast<std::size_t>(n));
    }
}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, int deadline_ms, bool v6) : v6_(v6) {
    listener_ = listen_loopback(port_, v6);
    // Started last, so the thread finds listener_ and port_ already set.
    thread_ = std::thread([this, s = std::move(scripts), deadline_ms] { run(s, deadline_ms); });
}

ScriptedServer::~ScriptedServer() {
    // The order matters: the flag shortens the waits, and the listener may be closed only once the
    // thread no longer polls it.
    stop_ = true;
    join();
    close_fd(listener_);
}

void ScriptedServer::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<std::string> ScriptedServer::received() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

void ScriptedServer::run(const std::vector<Script> &scripts, int deadline_ms) {
    // One deadline covers the waits for all connections, but it doesn't interrupt a script already
    // running.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (const auto &script : scripts) {
        int fd = -1;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            if (wait_in(listener_, 50)) {
                fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                break;
            }
        }
        if (fd < 0) {
            return;
        }
        ++started_;
        // Destroyed at the end of each pass, which closes the control connection before the next
        // one is accepted.
        Peer peer(fd, v6_, log_, mu_, stop_);
        try {
            script(peer);
        } catch (...) {
            // A script that throws just ends its session.
        }
    }
}

} // namespace remfile_test
