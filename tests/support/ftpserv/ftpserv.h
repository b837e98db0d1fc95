// FTP test servers for GoogleTest suites: a real pyftpdlib or vsftpd on
// 127.0.0.1, on a free port, with a fresh empty root, started by
// ftpserv.sh and stopped (root removed) when the Server object goes away.
// A server also ends by itself after its lifetime, so a crashed test leaves
// nothing running.
//
//   std::unique_ptr<ftpserv::Server> srv;
//   try {
//       srv = ftpserv::Server::start(ftpserv::Kind::vsftpd);
//   } catch (const ftpserv::Unavailable &e) {
//       GTEST_SKIP() << e.what();   // e.g. not root, package missing
//   }
//   ftpput(srv->host().c_str(), srv->user.c_str(), srv->password.c_str(), "", ...);
//   read srv->root / "file" to check what the server stored.
//
// Link target: ftpserv. Needs /usr/bin/python3 with pyftpdlib, and for
// vsftpd root (each server makes its own temporary local user, removed
// again when the server stops or ends).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace ftpserv {

// proftpd runs from .debs unpacked into a cache folder (see ftpserv.sh).
// sshd and asyncssh serve SFTP (host keys and known_hosts in `state`).
enum class Kind { pyftpd, vsftpd, proftpd, sshd, asyncssh };

enum class Tls { none, explicit_tls, implicit_tls };

struct Options {
    int seconds = 120;        // lifetime; the server ends by itself after it
    bool promiscuous = false; // accept PORT/PASV peers other than the client
    int idle_seconds = 0;     // the server's own idle timeout; 0: the lifetime
    int port = 0;             // listen here (a restart where clients expect it); 0: a free port
    std::string password_file = {}; // the password from this file (a restart takes the same); empty: a random one
    // vsftpd and proftpd (see ftpserv.sh): FTP over TLS with cert_base.pem/.key,
    // PROT C allowed or not, and a rate limit per transfer (bytes per second; 0: none).
    Tls tls = Tls::none;
    std::string cert_base{};
    bool clear_data_allowed = false;
    long max_rate = 0;
    // proftpd: refuse REST before STOR (its own default; the tests' is to allow it).
    bool no_store_restart = false;
};

// The server cannot run on this machine; tests should skip.
class Unavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Server {
  public:
    // Throws Unavailable when the kind cannot run here, std::runtime_error
    // when it should have started and did not.
    static std::unique_ptr<Server> start(Kind kind, Options options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // "127.0.0.1:PORT", the host text remfile takes.
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    Kind kind;
    int port = 0;
    std::string user;
    std::string password;
    std::filesystem::path root; // the served root directory
    std::filesystem::path state;
    std::filesystem::path log() const { return state / "log"; }

  private:
    Server() = default;
};

// The shell script, for tests that start servers another way.
const char *script_path();

} // namespace ftpserv
