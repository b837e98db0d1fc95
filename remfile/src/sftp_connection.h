// One SSH connection carrying an SFTP channel, on libssh2.
//
// Opening it is, in order: the TCP connection (every address of the name,
// REMFILE_CONNECT_TIMEOUT), the key exchange, the check of the server's
// host key (nothing of ours, not even the user name, is sent before it
// has passed), the log-on, the SFTP channel, and the log-in folder
// (realpath "."). Every step after the TCP connection runs libssh2 in its
// non-blocking mode and waits in poll() for the directions libssh2 asks
// for: a wait in which nothing could move for REMFILE_REPLY_TIMEOUT ends
// the step, so a server that goes silent during the key exchange, the
// log-on or a transfer is given up after that long, however long the
// transfer as a whole.
//
// Host keys (see sftp_known_hosts.h): REMFILE_SSH_HOSTKEY=SHA256:... pins
// the key; otherwise the key must be on file in REMFILE_KNOWN_HOSTS (when
// set) or in ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts. An unknown
// key may be filed by REMFILE_SSH_ACCEPT_NEW=1; a changed or revoked one
// never passes. Log-on: a password given is tried as "password" and then
// as the answer to every "keyboard-interactive" prompt; with no password,
// public keys: the agent (SSH_AUTH_SOCK), REMFILE_SSH_KEY (with
// REMFILE_SSH_KEY_PASSPHRASE), then ~/.ssh/id_ed25519, id_ecdsa, id_rsa.
//
// REMFILE_TRACE=1 shows the steps, the algorithms chosen and the host
// key's fingerprint; never a password, a passphrase or a key.
#pragma once

#include "config.h"
#include "errors.h"
#include "host_text.h"
#include "session.h"
#include "socket_io.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <memory>
#include <string>
#include <type_traits>

namespace remfile::ssh {

// The failure reasons of the SSH side, in one place.
namespace reason {
inline constexpr const char *unknown_key = "the server's host key is not on file";
inline constexpr const char *changed_key = "the server's host key differs from the one on file";
inline constexpr const char *revoked_key = "the server's host key is revoked";
inline constexpr const char *pin_mismatch = "the server's host key does not match REMFILE_SSH_HOSTKEY";
inline constexpr const char *no_ftp_commands = "raw FTP commands have no meaning over SFTP";
inline constexpr const char *no_third_party = "a server-to-server copy needs two FTP servers; SFTP has none";
} // namespace reason

class Connection {
  public:
    // Connects, verifies and logs on. Errors: FTPHOST/FTPSERVICE/FTPSOCKET
    // as for FTP, FTPCONNECT for a failed connect, key exchange or host key
    // check (the key's fingerprint in the text), FTPLOGIN for a refused
    // log-on, FTPFAILURE for a step without progress in time.
    Connection(const HostText &host, const Logon &logon, Timeouts t);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs a libssh2 call until it stops answering EAGAIN, waiting for the
    // socket in between. Returns what the call returned (an int or a
    // pointer); a wait without progress throws FTPFAILURE and breaks the
    // connection.
    template <class F> auto run(F &&call, const char *what) {
        for (;;) {
            auto r = call();
            if constexpr (std::is_pointer_v<decltype(r)>) {
                if (r != nullptr || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) {
                    return r;
                }
            } else {
                if (r != LIBSSH2_ERROR_EAGAIN) {
                    return r;
                }
            }
            wait_socket(what);
        }
    }

    // Turns a failed libssh2 call into an exception: an SFTP status
    // (no such file, permission denied...) as FtpError(status_code), a
    // failure of the connection itself as ConnectionLost (the connection
    // is then broken). `what` names the step ("open /a/b").
    [[noreturn]] void fail(const std::string &what, int status_code);
    // The SFTP status of the last failed call, 0 when the failure was not one.
    unsigned long sftp_status() const;

    // False once broken, or when the server has closed its side.
    bool usable();
    void mark_broken();
    bool broken() const { return broken_; }
    // Set when the next failure of the connection may be retried afresh
    // (no answer of the server has been taken in this call yet).
    int answers_this_call = 0;

    void set_timeouts(Timeouts t) { timeouts_ = t; }
    LIBSSH2_SESSION *session() const { return session_; }
    LIBSSH2_SFTP *sftp() const { return sftp_; }
    const std::string &server_banner() const { return banner_; }
    // The log-in folder, as the server's realpath of "." gave it.
    const std::string &home() const { return home_; }
    // A line on stderr under REMFILE_TRACE=1.
    void trace(const std::string &line) const;

  private:
    void handshake(const HostText &host);
    void verify_host_key(const std::string &name);
    void log_on(const Logon &logon);
    bool try_password(const Logon &logon, const std::string &methods, std::string &why);
    bool try_public_keys(const Logon &logon, std::string &why);
    void start_sftp();
    // Ends the SFTP channel and frees the session (politely unless broken).
    void close_all() noexcept;
    void wait_socket(const char *what);
    std::string last_error_text() const;

    Timeouts timeouts_;
    Fd fd_;
    Endpoint peer_;
    Endpoint local_;
    LIBSSH2_SESSION *session_ = nullptr;
    LIBSSH2_SFTP *sftp_ = nullptr;
    std::string banner_;
    std::string home_;
    bool broken_ = false;
    bool trace_ = trace_enabled();
};

// What an SFTP status code means, for the failure texts.
const char *status_text(unsigned long status);

// The files host keys are looked up in, and the one new keys go to.
std::vector<std::string> known_hosts_files();
std::string user_known_hosts_file();

} // namespace remfile::ssh
