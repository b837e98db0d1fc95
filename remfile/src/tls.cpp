// See tls.h. The sockets are non-blocking under TLS: OpenSSL may need to
// read or write at any call, and each of its wants is met by one bounded
// wait, so no TLS call can hang on a silent peer. Nothing of the session
// (keys, tickets) is ever written anywhere; the trace gets the protocol
// version and the cipher, and the reason a server was not accepted.
#include "tls.h"

#include "config.h"
#include "errors.h"

#include "common/ascii.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

namespace remfile {
namespace {

void trace_line(bool on, const std::string &text) {
    if (on) {
        (void)std::fprintf(stderr, "remfile: TLS %s\n", text.c_str());
    }
}

// The newest OpenSSL error as text, and the queue emptied.
std::string openssl_error() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) {
        return "no further detail";
    }
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool is_ip_literal(const std::string &host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string hex(const unsigned char *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE on a
// connection the peer has reset; a library must not kill its process for
// that, nor change the process's signal handling. So SIGPIPE is blocked in
// this thread around each call that may write, and one it raised is taken
// back before the old mask returns.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                sigtimedwait(&pipe_, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

// What one SSL call asks for before it can go on.
enum class Step { Done, Again, Closed, Truncated, Timeout, Failed };

// Meets one want of the SSL call that returned `rc`.
Step after_call(SSL *ssl, int fd, int rc, int timeout_ms) {
    const int err = SSL_get_error(ssl, rc);
    switch (err) {
    case SSL_ERROR_NONE:
        return Step::Done;
    case SSL_ERROR_WANT_READ:
        return wait_ready(fd, POLLIN, timeout_ms) ? Step::Again : Step::Timeout;
    case SSL_ERROR_WANT_WRITE:
        return wait_ready(fd, POLLOUT, timeout_ms) ? Step::Again : Step::Timeout;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Closed; // the peer's close_notify
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports a socket closed without close_notify this way.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return Step::Truncated;
        }
        return Step::Failed;
    case SSL_ERROR_SYSCALL:
        if (errno == EINTR) {
            return Step::Again;
        }
        if (errno == 0) {
            return Step::Truncated;
        }
        return Step::Failed;
    default:
        return Step::Failed;
    }
}

class TlsStream final : public Stream {
  public:
    TlsStream(std::shared_ptr<TlsContext> owner, Fd fd, SSL *ssl)
        : owner_(std::move(owner)), fd_(std::move(fd)), ssl_(ssl) {}
    ~TlsStream() override { SSL_free(ssl_); }

    int fd() const override { return fd_.get(); }

    long read(char *buf, std::size_t size, int timeout_ms) override {
        // One record per SSL_read: after the first, take what else is
        // already there, so a caller with a large buffer gets it filled.
        const SigpipeBlock no_sigpipe; // a read may write (a key update, an alert)
        std::size_t got = 0;
        for (;;) {
            const std::size_t room = size - got;
            const int want = room > (1u << 30) ? (1 << 30) : static_cast<int>(room);
            ERR_clear_error();
            errno = 0;
            const int n = SSL_read(ssl_, buf + got, want);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (got == size) {
                    return static_cast<long>(got);
                }
                continue;
            }
            if (got > 0) {
                // Whatever ended this round shows again on the next call.
                ERR_clear_error();
                return static_cast<long>(got);
            }
            switch (after_call(ssl_, fd_.get(), n, timeout_ms)) {
            case Step::Done:
            case Step::Again:
                continue;
            case Step::Closed:
                return 0;
            case Step::Truncated:
                fail(Failure::Truncated, "connection closed without TLS close_notify");
                return -1;
            case Step::Timeout:
                fail(Failure::Timeout, "timed out");
                return -1;
            case Step::Failed:
                fail(Failure::Broken, errno != 0 ? system_error_text(errno) : openssl_error());
                return -1;
            }
        }
    }

    bool write_all(const char *data, std::size_t size, int timeout_ms) override {
        while (size > 0) {
            const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
            ERR_clear_error();
            errno = 0;
            const int n = [&] {
                const SigpipeBlock no_sigpipe;
                return SSL_write(ssl_, data, chunk);
            }();
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            switch (after_call(ssl_, fd_.get(), n, timeout_ms)) {
            case Step::Done:
            case Step::Again:
                continue;
            case Step::Timeout:
                fail(Failure::Timeout, "timed out");
                return false;
            default:
                fail(Failure::Broken, errno != 0 ? system_error_text(errno) : openssl_error());
                return false;
            }
        }
        return true;
    }

    bool finish(int timeout_ms) override {
        // SSL_shutdown returns 0 once our close_notify is out; we do not
        // wait for the peer's: the FTP reply tells whether all arrived.
        bool sent = false;
        for (;;) {
            ERR_clear_error();
            errno = 0;
            const int rc = [&] {
                const SigpipeBlock no_sigpipe;
                return SSL_shutdown(ssl_);
            }();
            if (rc >= 0) {
                sent = true;
                break;
            }
            const Step s = after_call(ssl_, fd_.get(), rc, timeout_ms);
            if (s != Step::Again) {
                break;
            }
        }
        if (!sent) {
            fail(Failure::Broken, "cannot send TLS close_notify: " +
                                      (errno != 0 ? std::string(system_error_text(errno)) : openssl_error()));
        }
        ERR_clear_error();
        ::shutdown(fd_.get(), SHUT_WR);
        return sent;
    }

    bool buffered() const override { return SSL_pending(ssl_) > 0; }

    bool quiet() override {
        if (SSL_pending(ssl_) > 0) {
            return false;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) {
            return true;
        }
        // A record came in while idle. A TLS 1.3 session ticket leaves the
        // connection fit for use; data, an alert or EOF do not.
        char c;
        ERR_clear_error();
        errno = 0;
        const int n = [&] {
            const SigpipeBlock no_sigpipe;
            return SSL_peek(ssl_, &c, 1);
        }();
        if (n > 0) {
            return false;
        }
        const int err = SSL_get_error(ssl_, n);
        ERR_clear_error();
        return err == SSL_ERROR_WANT_READ;
    }

  private:
    std::shared_ptr<TlsContext> owner_; // keeps the SSL_CTX alive
    Fd fd_;
    SSL *ssl_;
};

} // namespace

std::optional<std::array<unsigned char, 32>> parse_tls_pin(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    if (!common::starts_with_ignore_case(text, prefix)) {
        return std::nullopt;
    }
    text.remove_prefix(prefix.size());
    std::array<unsigned char, 32> pin{};
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (n > 0 && text[i] == ':') {
            ++i;
        }
        if (n == pin.size() || i + 2 > text.size()) {
            return std::nullopt;
        }
        const int hi = common::hex_digit_value(text[i]);
        const int lo = common::hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        pin[n++] = static_cast<unsigned char>(hi * 16 + lo);
        i += 2;
    }
    if (n != pin.size()) {
        return std::nullopt;
    }
    return pin;
}

std::shared_ptr<TlsContext> TlsContext::create(const std::string &host) {
    std::shared_ptr<TlsContext> t(new TlsContext());
    t->host_ = host;
    t->ip_literal_ = is_ip_literal(host);
    t->trace_ = trace_enabled();
    if (const char *pin = std::getenv("REMFILE_TLS_PIN"); pin != nullptr && *pin != '\0') {
        t->pin_ = parse_tls_pin(pin);
        if (!t->pin_) {
            trace_line(t->trace_, "REMFILE_TLS_PIN is not sha256: and 64 hex digits");
            throw FtpError(FTPCONNECT, "REMFILE_TLS_PIN is malformed");
        }
    }
    t->ctx_ = SSL_CTX_new(TLS_client_method());
    if (t->ctx_ == nullptr) {
        throw FtpError(FTPFAILURE, "cannot set up TLS: " + openssl_error());
    }
    SSL_CTX_set_min_proto_version(t->ctx_, TLS1_2_VERSION);
    // Whole writes: SSL_write returns once all of a chunk is out, not after
    // each 16 KiB record.
    SSL_CTX_set_mode(t->ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_default_verify_paths(t->ctx_) != 1) {
        ERR_clear_error(); // no system store: only REMFILE_CA_FILE or a pin can vouch
    }
    if (const char *ca = std::getenv("REMFILE_CA_FILE"); ca != nullptr && *ca != '\0') {
        if (SSL_CTX_load_verify_locations(t->ctx_, ca, nullptr) != 1) {
            const std::string why = openssl_error();
            trace_line(t->trace_, std::string("cannot read REMFILE_CA_FILE ") + ca + ": " + why);
            throw FtpError(FTPCONNECT, "cannot read REMFILE_CA_FILE");
        }
    }
    // With a pin the handshake itself accepts any chain; check_server()
    // then holds the key to the pin before a single byte is sent.
    SSL_CTX_set_verify(t->ctx_, t->pin_ ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(t->ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(t->ctx_, &TlsContext::on_new_session);
    return t;
}

TlsContext::~TlsContext() {
    for (SSL_SESSION *s : unused_) {
        SSL_SESSION_free(s);
    }
    SSL_SESSION_free(offered_);
    SSL_CTX_free(ctx_);
}

int TlsContext::on_new_session(SSL *ssl, SSL_SESSION *session) {
    auto *self = static_cast<TlsContext *>(SSL_get_app_data(ssl));
    if (self == nullptr) {
        return 0;
    }
    // A server that hands out tickets without end must not grow this.
    if (self->unused_.size() >= 8) {
        SSL_SESSION_free(self->unused_.front());
        self->unused_.erase(self->unused_.begin());
    }
    self->unused_.push_back(session);
    if (self->trace_) {
        trace_line(true, "session ticket kept (" + std::to_string(self->unused_.size()) + " unused)");
    }
    return 1; // we keep the reference
}

bool TlsContext::out_of_sessions() const {
    return unused_.empty() && offered_ != nullptr &&
           SSL_SESSION_get_protocol_version(offered_) >= TLS1_3_VERSION;
}

SSL_SESSION *TlsContext::session_to_offer() {
    if (unused_.empty()) {
        return offered_; // better an old ticket than none
    }
    SSL_SESSION *s = unused_.front();
    if (SSL_SESSION_get_protocol_version(s) < TLS1_3_VERSION) {
        return s; // reusable as often as the server likes
    }
    unused_.erase(unused_.begin());
    SSL_SESSION_free(offered_);
    offered_ = s;
    return s;
}

void TlsContext::check_server(SSL *ssl, int fail_code) const {
    if (pin_) {
        X509 *cert = SSL_get0_peer_certificate(ssl);
        unsigned char *der = nullptr;
        const int len = cert != nullptr ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der) : -1;
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int md_len = 0;
        const bool hashed = len > 0 && EVP_Digest(der, static_cast<std::size_t>(len), md, &md_len,
                                                  EVP_sha256(), nullptr) == 1;
        OPENSSL_free(der);
        if (!hashed || md_len != pin_->size() || std::memcmp(md, pin_->data(), md_len) != 0) {
            trace_line(trace_, "server not accepted: pin mismatch: its public key is sha256:" +
                                   (hashed ? hex(md, md_len) : std::string("(none)")));
            throw FtpError(fail_code, "TLS: server public key does not match REMFILE_TLS_PIN");
        }
        return;
    }
    const long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK || SSL_get0_peer_certificate(ssl) == nullptr) {
        const std::string why = v != X509_V_OK ? X509_verify_cert_error_string(v) : "no certificate";
        trace_line(trace_, "server not accepted: " + why);
        throw FtpError(fail_code, "TLS: server certificate not accepted: " + why);
    }
}

void TlsContext::give_back(SSL_SESSION *session) {
    if (session != nullptr && session == offered_) {
        unused_.push_back(offered_);
        offered_ = nullptr;
    }
}

std::unique_ptr<TlsHandshake> TlsContext::begin(Fd fd, bool data) {
    const int sock = fd.get();
    const int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    SSL *ssl = SSL_new(ctx_);
    if (ssl == nullptr) {
        throw FtpError(FTPFAILURE, "cannot set up TLS: " + openssl_error());
    }
    std::unique_ptr<TlsHandshake> h(new TlsHandshake());
    h->ctx_ = shared_from_this();
    h->stream_ = std::make_unique<TlsStream>(shared_from_this(), std::move(fd), ssl);
    h->ssl_ = ssl;
    h->fd_ = sock;
    h->data_ = data;
    SSL_set_fd(ssl, sock);
    SSL_set_app_data(ssl, this); // for on_new_session
    if (ip_literal_) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host_.c_str());
        // A wildcard counts only as the whole leftmost label ("*.rv.test"),
        // never inside one ("f*.rv.test"), as curl and RFC 9525 have it;
        // OpenSSL's default would accept the latter.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host_.c_str());
    }
    if (data) {
        h->offered_ = session_to_offer();
        if (h->offered_ != nullptr) {
            SSL_set_session(ssl, h->offered_);
        }
    }
    // The ClientHello; the server's answer is for complete(). An error
    // here shows again there.
    ERR_clear_error();
    {
        const SigpipeBlock no_sigpipe;
        (void)SSL_connect(ssl);
    }
    ERR_clear_error();
    return h;
}

TlsHandshake::~TlsHandshake() {
    if (!completed_ && ctx_) {
        ctx_->give_back(offered_);
    }
}

std::unique_ptr<Stream> TlsHandshake::complete(int timeout_ms, int fail_code) {
    completed_ = true;
    ctx_->finish_handshake(ssl_, fd_, data_, timeout_ms, fail_code);
    return std::move(stream_);
}

std::unique_ptr<Stream> TlsContext::connect(Fd fd, bool data, int timeout_ms, int fail_code) {
    return begin(std::move(fd), data)->complete(timeout_ms, fail_code);
}

void TlsContext::finish_handshake(SSL *ssl, int sock, bool data, int timeout_ms, int fail_code) {
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = [&] {
            const SigpipeBlock no_sigpipe;
            return SSL_connect(ssl);
        }();
        if (rc == 1) {
            break;
        }
        const Step s = after_call(ssl, sock, rc, timeout_ms);
        if (s == Step::Again) {
            continue;
        }
        std::string why;
        if (s == Step::Timeout) {
            why = "timed out";
        } else if (SSL_get_verify_result(ssl) != X509_V_OK) {
            why = std::string("server not accepted: ") +
                  X509_verify_cert_error_string(SSL_get_verify_result(ssl));
            ERR_clear_error();
        } else if (s == Step::Truncated || s == Step::Closed) {
            why = "the server closed the connection";
        } else {
            why = errno != 0 ? system_error_text(errno) : openssl_error();
        }
        trace_line(trace_, std::string(data ? "data" : "control") + " handshake failed: " + why);
        throw FtpError(fail_code, "TLS handshake failed: " + why);
    }
    check_server(ssl, fail_code);
    if (trace_) {
        std::string line = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl) + ", " +
                           (data ? "data" : "control") + " connection";
        if (data) {
            line += SSL_session_reused(ssl) == 1 ? ", session reused" : ", new session";
        }
        trace_line(true, line);
    }
}

} // namespace remfile
