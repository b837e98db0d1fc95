// See control.h. Replies quoted in comments are what real servers sent.
#include "control.h"

#include "last_reply.h"

#include "errors.h"
#include "secret_mask.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace remfile {
namespace {

const char *state_name(Control::State s) {
    switch (s) {
    case Control::State::Closed:
        return "Closed";
    case Control::State::Greeting:
        return "Greeting";
    case Control::State::LoggingIn:
        return "LoggingIn";
    case Control::State::Ready:
        return "Ready";
    case Control::State::Transfer:
        return "Transfer";
    case Control::State::Broken:
        return "Broken";
    }
    return "?";
}

// Whether unread bytes are (or begin like) "421 ...", the one reply a
// server sends unasked: it is hanging up, which ends the session without
// putting replies out of step.
bool may_be_closing(std::string_view unread) {
    constexpr std::string_view closing = "421";
    const std::size_t n = std::min(unread.size(), closing.size());
    return unread.substr(0, n) == closing.substr(0, n);
}

} // namespace

void check_no_line_breaks(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw FtpError(FTPCOMMAND, "line break in a name or command");
    }
}

void check_command_line(std::string_view line) {
    check_no_line_breaks(line);
    if (line.size() > max_command_line) {
        throw FtpError(FTPCOMMAND, "command line too long");
    }
}

void Control::set_state(State s) {
    if (trace_ && s != state_) {
        (void)std::fprintf(stderr, "remfile: state %s -> %s\n", state_name(state_), state_name(s));
    }
    state_ = s;
}

void Control::mark_broken() {
    stream_.reset();
    in_.clear();
    parser_.reset();
    set_state(State::Broken);
}

void Control::fail(int code, const std::string &why) {
    mark_broken();
    throw FtpError(code, why);
}

void Control::trace_out(std::string_view line) const {
    if (!trace_) {
        return;
    }
    // The password never leaves the process except to the server.
    const std::string shown = masked_command(line);
    (void)std::fprintf(stderr, "remfile: > %s\n", shown.c_str());
}

void Control::start_tls(Fd fd) {
    try {
        stream_ = tls_->connect(std::move(fd), false, timeouts_.reply_ms, FTPCONNECT);
    } catch (const FtpError &e) {
        fail(e.code(), e.what());
    }
}

void Control::open(const HostText &host) {
    set_state(State::Closed);
    tls_.reset();
    data_protected_ = false;
    if (host.security != Security::Plain) {
        tls_ = TlsContext::create(host.node);
    }
    Fd fd = connect_host(host, timeouts_.connect_ms, peer_, local_);
    set_state(State::Greeting);
    if (host.security == Security::ImplicitTls) {
        start_tls(std::move(fd));
    } else {
        stream_ = std::make_unique<PlainStream>(std::move(fd));
    }
    Reply r;
    try {
        // "120 Service ready in nnn minutes" may come first; the 220 must
        // come within the reply timeout of the connection all the same.
        r = final_reply(reply_deadline());
    } catch (const FtpError &e) {
        throw FtpError(FTPCONNECT, std::string("no greeting: ") + e.what());
    }
    if (r.kind() != 2) {
        // "421 Too many connections" and the like.
        fail(FTPCONNECT, "server refused the session: " + r.text());
    }
    if (host.security == Security::ExplicitTls) {
        try {
            r = command("AUTH TLS");
        } catch (const FtpError &e) {
            fail(FTPCONNECT, std::string("AUTH TLS failed: ") + e.what());
        }
        // "234 Proceed with negotiation." Anything else, or bytes behind the
        // reply that could only be injected, and we never go on in clear.
        if (r.code != 234) {
            fail(FTPCONNECT, "server refused AUTH TLS: " + r.text());
        }
        if (!in_.empty() || stream_->buffered()) {
            fail(FTPCONNECT, "unexpected data after AUTH TLS");
        }
        start_tls(static_cast<PlainStream &>(*stream_).release());
    }
    set_state(State::LoggingIn);
}

void Control::login(const std::string &user, const std::string &password, const std::string &account) {
    check_no_line_breaks(user);
    check_no_line_breaks(password);
    check_no_line_breaks(account);
    Reply r = command("USER " + user);
    if (r.code == 331) {
        r = command("PASS " + password);
    }
    if (r.code == 332) {
        // No server measured here asks for an account; send it only then.
        if (account.empty()) {
            throw FtpError(FTPLOGIN, "server wants an account and none was given");
        }
        r = command("ACCT " + account);
    }
    // 202: "command not implemented, superfluous at this site" is success.
    if (r.code != 230 && r.code != 202) {
        throw FtpError(FTPLOGIN, "log-on refused: " + r.text());
    }
    if (tls_) {
        // Data connections under TLS too; a server that will not have them
        // would see every file in clear.
        r = command("PBSZ 0");
        if (r.kind() != 2) {
            throw FtpError(FTPCONNECT, "PBSZ refused: " + r.text());
        }
        r = command("PROT P");
        if (r.kind() != 2) {
            throw FtpError(FTPCONNECT, "PROT P refused: " + r.text());
        }
        data_protected_ = true;
    }
    set_state(State::Ready);
}

void Control::send(std::string_view line) {
    check_command_line(line);
    if (!stream_) {
        throw ConnectionLost(FTPFAILURE, "not connected", replies_this_call == 0);
    }
    // Between the calls the session cache replaces a connection on which
    // the server spoke unasked; within a call it ends the call.
    check_in_step();
    trace_out(line);
    std::string out(line);
    out += "\r\n";
    if (out.size() > smallest_server_line) {
        long_line_pending_ = true;
    }
    if (!stream_->write_all(out.data(), out.size(), timeouts_.reply_ms)) {
        const bool timed_out = stream_->failure() == Stream::Failure::Timeout;
        const std::string why = stream_->failure_text();
        const bool before = replies_this_call == 0;
        mark_broken();
        if (timed_out) {
            throw FtpError(FTPFAILURE, "timed out sending a command");
        }
        throw ConnectionLost(FTPFAILURE, "control connection lost: " + why, before);
    }
}

std::optional<Reply> Control::buffered_reply() {
    std::size_t used = 0;
    const ReplyParser::Status st = parser_.feed(in_, used);
    in_.erase(0, used);
    if (st == ReplyParser::Status::Malformed) {
        fail(FTPFAILURE, "malformed reply from the server");
    }
    if (st == ReplyParser::Status::TooLong) {
        fail(FTPFAILURE, "reply from the server too long");
    }
    if (st != ReplyParser::Status::Complete) {
        return std::nullopt;
    }
    Reply r = parser_.take();
    note_reply(r);
    const bool first = replies_this_call++ == 0;
    if (trace_) {
        for (const auto &l : r.lines) {
            (void)std::fprintf(stderr, "remfile: < %s\n", l.c_str());
        }
    }
    if (r.code == 421) {
        // "421 Timeout." / "421 Service not available, closing control
        // connection." may answer any command, also one sent while the
        // server was already hanging up: the session is over.
        mark_broken();
        throw ConnectionLost(FTPFAILURE, "server closed the session: " + r.text(), first);
    }
    if (r.kind() != 1 && !in_.empty() && !may_be_closing(in_)) {
        // A final reply ends what the server may say until our next
        // command. More behind it is a second answer to one command (or
        // the answer to one we never sent): replies and commands are out
        // of step, and any of them may belong to another command.
        fail(FTPFAILURE, "surplus reply from the server after: " + r.text());
    }
    return r;
}

void Control::receive(int timeout_ms) {
    char buf[4096];
    const long n = stream_->read(buf, sizeof buf, timeout_ms);
    if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && stream_->failure() == Stream::Failure::Timeout) {
        fail(FTPFAILURE, "timed out waiting for a reply");
    }
    const bool before = replies_this_call == 0;
    const std::string why = n == 0 ? "server closed the connection" : stream_->failure_text();
    mark_broken();
    throw ConnectionLost(FTPFAILURE, "control connection lost: " + why, before);
}

Reply Control::read_reply() {
    return read_reply(Clock::now() + std::chrono::milliseconds(timeouts_.reply_ms));
}

Reply Control::read_reply(Clock::time_point by) {
    if (!stream_) {
        throw ConnectionLost(FTPFAILURE, "not connected", replies_this_call == 0);
    }
    for (;;) {
        if (std::optional<Reply> r = buffered_reply()) {
            return std::move(*r);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
        if (left <= 0) {
            fail(FTPFAILURE, "timed out waiting for a reply");
        }
        receive(static_cast<int>(std::min<long long>(left, timeouts_.reply_ms)));
    }
}

void Control::too_many_preliminaries(const Reply &last) {
    fail(FTPFAILURE, "more than " + std::to_string(max_preliminary_replies) +
                         " preliminary replies to one command, the last: " + last.text());
}

Reply Control::final_reply(Clock::time_point by, std::optional<Reply> first) {
    Reply r = first ? std::move(*first) : read_reply(by);
    for (int preliminary = 0; r.kind() == 1;) {
        if (++preliminary > max_preliminary_replies) {
            too_many_preliminaries(r);
        }
        r = read_reply(by);
    }
    return r;
}

Clock::time_point Control::reply_deadline() const {
    return Clock::now() + std::chrono::milliseconds(timeouts_.reply_ms);
}

std::optional<Reply> Control::reply_if_ready() {
    if (!stream_) {
        throw ConnectionLost(FTPFAILURE, "not connected", replies_this_call == 0);
    }
    if (std::optional<Reply> r = buffered_reply()) {
        return r;
    }
    if (stream_->quiet()) {
        return std::nullopt;
    }
    receive(timeouts_.reply_ms);
    return buffered_reply();
}

void Control::check_in_step() {
    if (in_.empty()) {
        // quiet() also takes in what TLS sends between replies (a session
        // ticket), which is no reply at all.
        if (stream_->quiet()) {
            return;
        }
        char buf[4096];
        const long n = stream_->read(buf, sizeof buf, 0);
        if (n < 0 && stream_->failure() == Stream::Failure::Timeout) {
            return;
        }
        if (n <= 0) {
            const bool before = replies_this_call == 0;
            mark_broken();
            throw ConnectionLost(FTPFAILURE, "control connection lost", before);
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
    if (may_be_closing(in_)) {
        read_reply(); // a 421 ends the session as ConnectionLost
    }
    // Taken for the answer to the next command, these bytes would put
    // every later reply one behind.
    fail(FTPFAILURE, "the server sent something unasked");
}

Reply Control::command(std::string_view line) {
    send(line);
    Reply r = final_reply(reply_deadline());
    resync();
    return r;
}

void Control::resync() {
    if (!long_line_pending_) {
        return;
    }
    long_line_pending_ = false;
    const std::string kept = last_reply();
    send("NOOP");
    const Reply r = final_reply(reply_deadline());
    if (r.kind() != 2) {
        fail(FTPFAILURE, "the server answered a command line longer than " +
                             std::to_string(smallest_server_line) + " bytes twice: " + r.text());
    }
    restore_reply(kept);
}

bool Control::usable() {
    if (!stream_ || state_ != State::Ready || !in_.empty()) {
        return false;
    }
    // Readable while idle means EOF, a reset, or an unsolicited reply; in
    // every case the connection is not fit for a new command.
    return stream_->quiet();
}

bool Control::needs_fresh_tls_session() const {
    return data_protected_ && tls_->out_of_sessions();
}

bool Control::reply_waiting() {
    return stream_ && (!in_.empty() || !stream_->quiet());
}

void Control::quit(bool keep_reply) {
    // A QUIT that only tidies up after a failure must not become the reply
    // a caller reads to learn why the call failed ("221 Goodbye." in place
    // of "530 Login incorrect.").
    const std::string kept = keep_reply ? last_reply() : std::string();
    if (stream_ && state_ != State::Broken) {
        try {
            // Short wait: the caller is leaving either way.
            timeouts_.reply_ms = std::min(timeouts_.reply_ms, 2000);
            send("QUIT");
            read_reply();
            if (stream_) {
                stream_->finish(timeouts_.reply_ms);
            }
        } catch (const FtpError &) {
            // Already gone; nothing to tell anyone.
        }
    }
    if (keep_reply) {
        restore_reply(kept);
    }
    stream_.reset();
    in_.clear();
    parser_.reset();
    set_state(State::Closed);
}

} // namespace remfile
