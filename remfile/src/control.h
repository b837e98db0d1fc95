// The control connection: connect and greeting, login, one command and its
// reply at a time. Its State is changed only through set_state(), so a trace
// (REMFILE_TRACE=1) shows each step:
//
//   Closed -> Greeting -> LoggingIn -> Ready <-> Transfer
//                  any state -> Broken (timeout, malformed reply, lost peer)
//
// Broken is final: the socket is closed at once, so a reply that arrives
// late can never be taken for the answer to a later command. The session
// cache replaces a Broken connection with a new one.
#pragma once

#include "config.h"
#include "host_text.h"
#include "reply_parser.h"
#include "socket_io.h"
#include "stream.h"
#include "tls.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remfile {

// Longest command line we send, line end excluded. pyftpdlib answers
// "500 Command too long." beyond 2048 bytes and vsftpd cuts at 4096; others
// drop the session or say nothing, so we refuse longer lines before sending.
inline constexpr std::size_t max_command_line = 2040;

// The shortest command line a real server was found to read whole, line
// end included: inetutils ftpd reads 512 bytes and takes the rest of a
// longer line as a second command, with an answer of its own that may
// arrive only after our next command has gone out. After a longer line
// the session makes sure the server is in step (see send()).
inline constexpr std::size_t smallest_server_line = 512;

// Most preliminary (1xx) replies one command, or the greeting, may have
// before its final one. A server sends one ("150 Opening ...", "120 Ready
// in 5 minutes" before its 220); a restart marker (110) or a second
// 125/150 now and then is still plausible; more is a server that keeps a
// call alive without getting anywhere (one answering DELE with "150"
// every 50 ms would hold it for ever), and ends the session (FTPFAILURE).
inline constexpr int max_preliminary_replies = 4;

using Clock = std::chrono::steady_clock;

// Throws FtpError(FTPCOMMAND) if `text` holds CR, LF or NUL: sent as part of
// a command they would let the text smuggle in commands of its own.
void check_no_line_breaks(std::string_view text);

// The checks send() makes, for a caller that must know before it sends the
// commands that lead up to this one (TYPE and EPSV before RETR, RNFR before
// RNTO). FtpError(FTPCOMMAND) on a line break or an overlong line.
void check_command_line(std::string_view line);

class Control {
  public:
    enum class State { Closed, Greeting, LoggingIn, Ready, Transfer, Broken };

    explicit Control(Timeouts t) : timeouts_(t) {}

    // Connects and reads the greeting; with TLS (the host text's scheme)
    // the handshake comes first (ftps://) or right after the greeting, by
    // AUTH TLS (ftpes://). FTPCONNECT when the server turns us away (421),
    // does not greet properly, refuses AUTH TLS or is not accepted: nothing
    // is sent in clear past AUTH TLS.
    void open(const HostText &host);
    // USER, PASS when asked (331), ACCT when asked (332). FTPLOGIN on refusal.
    // Under TLS then PBSZ 0 and PROT P, so data connections are TLS too;
    // FTPCONNECT when the server refuses them.
    void login(const std::string &user, const std::string &password, const std::string &account);

    // Sends one command line (checked for line breaks and length). A line
    // longer than smallest_server_line is noted: resync() then follows its
    // final reply.
    void send(std::string_view line);
    // After the final reply to a long line: NOOP, whose answer must be the
    // next reply and a 2xx. Anything else is the server's second answer
    // to the long line: the session ends (FTPFAILURE), and the call with
    // it, as its result cannot be trusted. The last reply stays the long
    // line's. Nothing is sent when no long line is pending.
    void resync();
    // Reads one reply, preliminary (1xx) ones included. A final reply with
    // more bytes behind it ends the session (FTPFAILURE): commands and
    // replies are out of step. Waits the reply timeout at most, or until
    // `by` when that comes first.
    Reply read_reply();
    Reply read_reply(Clock::time_point by);
    // Replies until one that is not 1xx, `first` (already read) included
    // when given; at most max_preliminary_replies of them, all before `by`
    // (FTPFAILURE else, and the session ends).
    Reply final_reply(Clock::time_point by, std::optional<Reply> first = std::nullopt);
    // The same without waiting: a reply if one is complete with what has
    // arrived by now, else nothing. For waiting on two servers at once.
    std::optional<Reply> reply_if_ready();
    // The descriptor to poll() for the next bytes of a reply.
    int poll_fd() const { return stream_ ? stream_->fd() : -1; }
    // send() + final_reply(): the final reply must come within the reply
    // timeout of sending, however many 1xx replies come first.
    Reply command(std::string_view line);
    // The end of the overall wait for a reply to a command sent now.
    Clock::time_point reply_deadline() const;

    // True when the connection can carry another command: open, Ready and
    // nothing unread from the server (an unread reply is usually "421
    // Timeout" before the server hangs up).
    bool usable();
    // Under TLS 1.3: no session ticket is left for a data connection to
    // resume, so the session should be opened afresh before the next call.
    bool needs_fresh_tls_session() const;
    // True when a reply has arrived (or begun to) and is waiting to be read.
    bool reply_waiting();
    // QUIT, wait briefly for its reply, close. Unless `keep_reply` is
    // false (ftplogoff, whose QUIT is the caller's own command), the last
    // reply stays what it was before the QUIT.
    void quit(bool keep_reply = true);
    void mark_broken();

    State state() const { return state_; }
    void set_state(State s);
    const Endpoint &peer() const { return peer_; }
    const Endpoint &local() const { return local_; }
    const Timeouts &timeouts() const { return timeouts_; }
    // The TLS context of an encrypted control connection, null for plain.
    const std::shared_ptr<TlsContext> &tls() const { return tls_; }
    // PROT P is in force: data connections are TLS.
    bool data_protected() const { return data_protected_; }
    void set_data_protected(bool on) { data_protected_ = on; }
    void set_timeouts(Timeouts t) { timeouts_ = t; }

    // What this session already knows about the server.
    int current_type = 0;      // 0 unknown, else 'A' or 'I'
    bool epsv_refused = false; // EPSV answered 5xx once: go straight to PASV
    bool eprt_refused = false; // EPRT answered 5xx once: go straight to PORT
    // The FEAT lines of this server (the features, one per line, leading
    // space removed), once asked; empty when FEAT is refused.
    std::optional<std::vector<std::string>> features;
    bool mlst_facts_chosen = false; // OPTS MLST sent (or found needless)
    // Replies read since the current call began; a lost connection before
    // the first one may be retried on a fresh connection.
    int replies_this_call = 0;

  private:
    // A complete reply out of the bytes received so far, if there is one.
    std::optional<Reply> buffered_reply();
    // Receives the next bytes, waiting at most timeout_ms for them.
    void receive(int timeout_ms);
    [[noreturn]] void too_many_preliminaries(const Reply &last);
    // Before a command: bytes that no command of ours has asked for end
    // the session (FTPFAILURE; ConnectionLost for a 421 or a hang-up).
    void check_in_step();
    void trace_out(std::string_view line) const;
    [[noreturn]] void fail(int code, const std::string &why);

    Timeouts timeouts_;
    void start_tls(Fd fd);

    std::unique_ptr<Stream> stream_;
    std::shared_ptr<TlsContext> tls_;
    bool data_protected_ = false;
    bool long_line_pending_ = false;
    Endpoint peer_;
    Endpoint local_;
    std::string in_; // bytes received and not yet parsed
    ReplyParser parser_;
    State state_ = State::Closed;
    bool trace_ = trace_enabled();
};

} // namespace remfile
