// A connected byte stream, plain TCP or TLS, as the control and the data
// connections use it: the protocol code reads and writes through this and
// never knows whether the bytes are encrypted on the wire.
//
// Every call waits at most the timeout it is given for each step of
// progress, so a silent peer ends a call instead of hanging it.
#pragma once

#include "socket_io.h"

#include <cstddef>
#include <memory>
#include <string>

namespace remfile {

class Stream {
  public:
    // Why the last read() or write_all() failed.
    enum class Failure { None, Timeout, Truncated, Broken };

    virtual ~Stream() = default;
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    virtual int fd() const = 0;
    // Reads what is there, at most `size` bytes. More than 0: bytes read;
    // 0: the peer ended the stream in order (a FIN; over TLS its
    // close_notify); -1: failure() says why. A TLS peer that closes the
    // socket without close_notify gives Truncated, not 0.
    virtual long read(char *buf, std::size_t size, int timeout_ms) = 0;
    // False on failure (see failure()).
    virtual bool write_all(const char *data, std::size_t size, int timeout_ms) = 0;
    // Ends our sending side in order: over TLS close_notify, then a FIN.
    // False when the close_notify could not be sent.
    virtual bool finish(int timeout_ms) = 0;
    // True when nothing has arrived unasked: no bytes buffered, and the
    // socket has neither data, EOF nor a reset waiting.
    virtual bool quiet() = 0;
    // True when the stream holds bytes already received and not yet read.
    virtual bool buffered() const = 0;

    Failure failure() const { return failure_; }
    const std::string &failure_text() const { return failure_text_; }

  protected:
    void fail(Failure f, std::string text) {
        failure_ = f;
        failure_text_ = std::move(text);
    }

  private:
    Failure failure_ = Failure::None;
    std::string failure_text_;
};

// A TCP connection as it is, through the socket helpers (recv_some,
// send_all), whose waits end when no byte has moved for the timeout.
class PlainStream final : public Stream {
  public:
    explicit PlainStream(Fd fd) : fd_(std::move(fd)) {}
    int fd() const override { return fd_.get(); }
    long read(char *buf, std::size_t size, int timeout_ms) override;
    bool write_all(const char *data, std::size_t size, int timeout_ms) override;
    bool finish(int timeout_ms) override;
    bool quiet() override;
    bool buffered() const override { return false; }
    // Hands the socket over (to start TLS on it).
    Fd release() { return std::move(fd_); }

  private:
    Fd fd_;
};

} // namespace remfile
