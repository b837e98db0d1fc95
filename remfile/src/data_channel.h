// The data connection of one transfer, passive or active.
//
// Passive: EPSV, or PASV when the server refuses EPSV. Only the port of the
// reply is used; the connection always goes to the address the control
// connection is connected to. A PASV reply may name any address
//   227 Entering Passive Mode (10,0,0,7,195,80)
// (a NATed server's private one, or a hostile one aimed at a third host);
// trusting it would let the server point our client anywhere.
//
// Active: we listen on the control connection's local address and announce
// it with EPRT, or PORT when EPRT is refused; only a connection from the
// server's own address is taken.
//
// Under PROT P the data connection is TLS in both modes, we being the TLS
// client, resuming the control connection's session. vsftpd and proftpd
// send their 1xx first and then run the handshake; a server may also run it
// first and send the 1xx after, so in passive mode our ClientHello goes out
// as soon as the connection is made, and while the reply to the command is
// awaited the handshake is finished if the server answers it first.
#pragma once

#include "control.h"
#include "errors.h"
#include "socket_io.h"
#include "stream.h"
#include "tls.h"

#include <memory>
#include <string_view>

namespace remfile {

// Bounded parsers of the two passive replies; -1 when the reply does not
// hold a usable port.
//   229 Entering Extended Passive Mode (|||6446|)
//   227 Entering Passive Mode (127,0,0,1,4,51)   (some omit the brackets)
int parse_epsv_port(std::string_view reply_line);
int parse_pasv_port(std::string_view reply_line);

// EPSV (or PASV): the port the server listens on for us. FTPDATACONN when
// the server refuses both or answers something unreadable.
int passive_port(Control &c);
// EPRT (or PORT for IPv4 when EPRT is refused) announcing `where`.
// FTPDATACONN when refused.
void announce_port(Control &c, const Endpoint &where);

class DataChannel {
  public:
    // Before the transfer command. FTPDATACONN when no data connection can
    // be set up.
    static DataChannel prepare(Control &c, bool active);
    // Right after the transfer command: until a reply begins to arrive,
    // finishes the TLS handshake of a passive data connection if the server
    // runs it before its reply. Bounded by the reply timeout; a failure is
    // kept for establish(), as the reply may be a refusal that explains it.
    void await_reply(Control &c);
    // After the server's 1xx: in active mode accepts the server's
    // connection; under PROT P completes the TLS handshake. FTPDATACONN
    // when the connection does not come in time or its TLS fails.
    void establish(Control &c);

    Stream &stream() { return *stream_; }
    void close() {
        stream_.reset();
        handshake_.reset();
        sock_.reset();
    }

  private:
    void passive(Control &c);
    void active(Control &c);
    void accept_server(Control &c);

    Fd sock_;
    std::unique_ptr<TlsHandshake> handshake_; // passive under PROT P, until done
    std::unique_ptr<FtpError> early_failure_; // of a handshake finished early
    std::unique_ptr<Stream> stream_;
    Fd listener_;
    bool active_ = false;
};

// Read and write timeouts on a data socket, so a stalled peer ends a
// transfer instead of hanging it.
void set_io_timeouts(int fd, int ms);

} // namespace remfile
