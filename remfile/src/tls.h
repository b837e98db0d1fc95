// TLS on OpenSSL for the control and data connections (FTP over TLS,
// explicit with AUTH TLS or implicit from the first byte).
//
// What is checked, always: TLS 1.2 or later; the server's certificate chain
// against the system's trust store plus the PEM bundle named by
// REMFILE_CA_FILE; the host name (or IP literal) of the host text against the
// certificate. SNI carries a host name (an IP literal is not sent).
// REMFILE_TLS_PIN=sha256:HEX replaces the chain and name checks by one of
// its own: the SHA-256 of the server's public key (its DER
// SubjectPublicKeyInfo, as `openssl pkey -pubin -outform der | openssl dgst
// -sha256` prints it) must equal HEX. There is no way to accept an
// unchecked server.
//
// Data connections resume a TLS session of this control connection, because
// servers such as vsftpd (require_ssl_reuse) refuse a data connection that
// does not: that is how they know it comes from the same client. Under TLS
// 1.3 a session ticket may serve only once (vsftpd's do), so every ticket
// the server hands out, on the control or on a data connection, is kept and
// each is offered once, newest first; a TLS 1.2 session serves for all.
#pragma once

#include "socket_io.h"
#include "stream.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;
using SSL_SESSION = struct ssl_session_st;

namespace remfile {

// The pin of REMFILE_TLS_PIN: "sha256:" and 64 hex digits, pairs of them
// optionally separated by colons (as `openssl dgst -c` prints them).
// nullopt for anything else.
std::optional<std::array<unsigned char, 32>> parse_tls_pin(std::string_view text);

class TlsContext;

// A client handshake begun and not finished: our ClientHello is out. A data
// connection's handshake starts so, before its command is sent, because a
// server may run its side before its 1xx reply (and wait for ours) or only
// after it (vsftpd, proftpd); see DataChannel.
class TlsHandshake {
  public:
    ~TlsHandshake();
    TlsHandshake(const TlsHandshake &) = delete;
    TlsHandshake &operator=(const TlsHandshake &) = delete;

    int fd() const { return fd_; }
    // Runs the handshake to its end and checks the server. FtpError(fail_code)
    // on failure.
    std::unique_ptr<Stream> complete(int timeout_ms, int fail_code);

  private:
    friend class TlsContext;
    TlsHandshake() = default;

    std::shared_ptr<TlsContext> ctx_;
    std::unique_ptr<Stream> stream_; // owns the SSL and the socket
    SSL *ssl_ = nullptr;
    int fd_ = -1;
    bool data_ = false;
    SSL_SESSION *offered_ = nullptr; // the session offered, not owned
    bool completed_ = false;
};

class TlsContext : public std::enable_shared_from_this<TlsContext> {
  public:
    // For connections to `host`, a DNS name or an IP literal (no brackets).
    // Reads REMFILE_CA_FILE and REMFILE_TLS_PIN now; FTPCONNECT when either
    // is unusable (a CA file that cannot be read, a malformed pin).
    static std::shared_ptr<TlsContext> create(const std::string &host);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    // Runs the client handshake on a connected socket and checks the
    // server. The control connection's sessions are kept for the data
    // connections, which offer the latest one. Failures throw
    // FtpError(fail_code) and, with REMFILE_TRACE, a line that says why
    // (expired, wrong name, unknown issuer, pin mismatch ...).
    std::unique_ptr<Stream> connect(Fd fd, bool data, int timeout_ms, int fail_code);
    // The first step of connect(): sends the ClientHello and returns.
    std::unique_ptr<TlsHandshake> begin(Fd fd, bool data);

    // True when every TLS 1.3 ticket has been offered once and no new one
    // came: the next data connection could not resume, so the control
    // connection should be opened afresh (proftpd hands out no tickets on
    // upload data connections and takes each only once).
    bool out_of_sessions() const;

  private:
    friend class TlsHandshake;
    TlsContext() = default;
    void finish_handshake(SSL *ssl, int fd, bool data, int timeout_ms, int fail_code);
    // A session offered by a handshake the server never took part in (its
    // command was refused) is offered again next time.
    void give_back(SSL_SESSION *session);
    static int on_new_session(SSL *ssl, SSL_SESSION *session);
    void check_server(SSL *ssl, int fail_code) const;
    // The session a new data connection should offer (null: none yet).
    SSL_SESSION *session_to_offer();

    SSL_CTX *ctx_ = nullptr;
    std::string host_;
    bool ip_literal_ = false;
    std::optional<std::array<unsigned char, 32>> pin_;
    std::vector<SSL_SESSION *> unused_; // sessions not offered yet, oldest first
    SSL_SESSION *offered_ = nullptr;    // the last one offered
    bool trace_ = false;
};

} // namespace remfile
