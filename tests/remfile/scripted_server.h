// A scripted FTP server for fault tests: it listens on 127.0.0.1 and runs
// one script per accepted control connection, in order. A script is plain
// code against a Peer: read the next command, send any bytes (broken
// replies included), open data connections, hang up. Every command line it
// reads is recorded, so a test can check exactly what the client sent.
//
// It listens on 127.0.0.1, or on ::1 when asked.
//
// Bounded by design: each read waits at most a few seconds, the accept loop
// ends after its sessions or after a deadline, and the destructor stops it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace remfile_test {

class Peer {
  public:
    Peer(int fd, bool v6, std::vector<std::string> &log, std::mutex &mu, const std::atomic<bool> &stop)
        : fd_(fd), v6_(v6), log_(log), mu_(mu), stop_(stop) {}
    ~Peer();

    // The next command line without its line end; "" on EOF or after
    // `timeout_ms` of silence.
    std::string command(int timeout_ms = 5000);
    // Reads a command and checks it starts with `prefix`; false if not.
    bool expect(std::string_view prefix);
    void send(std::string_view raw);
    void reply(std::string_view line) { send(std::string(line) + "\r\n"); }
    // Greeting, USER, PASS, TYPE is left to the script.
    void login();
    // A data listener on 127.0.0.1 (::1 for an IPv6 server); returns its port.
    int listen_data();
    // Accepts on the data listener (at most 5 s); -1 when nobody came.
    int accept_data();
    // Connects to the client's announced address (active mode), optionally
    // from a chosen local address.
    static int connect_to(const std::string &ip, int port, const char *from_ip = nullptr);
    static int connect_to6(int port); // to [::1]:port
    // Sends stop once the client has gone.
    bool gone() const { return fd_ < 0; }
    // Hangs up the control connection; with `reset` as a TCP reset.
    void hang_up(bool reset = false);
    // Waits until the client closes the control connection (bounded).
    void wait_for_close(int timeout_ms = 5000);
    // Waits up to timeout_ms; true when the client has closed the control
    // connection (what it sent meanwhile stays unread).
    bool client_closed(int timeout_ms);

  private:
    bool readable(int timeout_ms);

    int fd_;
    bool v6_;
    int data_listener_ = -1;
    std::string in_;
    std::vector<std::string> &log_;
    std::mutex &mu_;
    const std::atomic<bool> &stop_; // the server is being destroyed: stop waiting
};

void send_all_fd(int fd, std::string_view data);
void close_fd(int fd, bool reset = false);

class ScriptedServer {
  public:
    using Script = std::function<void(Peer &)>;
    explicit ScriptedServer(std::vector<Script> scripts, int deadline_ms = 20000, bool v6 = false);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    std::string host() const { return (v6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_); }
    int port() const { return port_; }
    // Every command line received so far, from all sessions.
    std::vector<std::string> received();
    int sessions_started() const { return started_; }
    // Waits for all scripts to finish (bounded by the deadline).
    void join();

  private:
    void run(const std::vector<Script> &scripts, int deadline_ms);

    int listener_ = -1;
    int port_ = 0;
    bool v6_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> started_{0};
    std::mutex mu_;
    std::vector<std::string> log_;
    std::thread thread_;
};

} // namespace remfile_test
