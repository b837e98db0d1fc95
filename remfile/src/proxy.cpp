// Server-to-server copy ("proxy" or third-party transfer). The receiving
// server listens (EPSV/PASV), the sending one connects to it (PORT/EPRT),
// and the data never passes through us:
//
//   to server:    TYPE, EPSV -> port          STOR file_to   ... 150 ... 226
//   from server:  TYPE, PORT <to's address>   RETR file_from ... 150 ... 226
//
// The sender is asked first whether file_from is there (MDTM), so a copy of
// a missing file fails before STOR has created or emptied file_to.
// STOR and RETR go out back to back: a passive vsftpd answers STOR only once
// its data connection exists, which needs the RETR, so waiting for the
// STOR reply first would deadlock. RETR first and STOR after its 1xx was
// tried and stalled copies of small files into pyftpdlib until the reply
// timeout: the passive data connection, on which the sender's whole file
// and its end had arrived before any STOR, was gone when STOR came, and
// pyftpdlib waited for another. Both command lines
// are checked before anything is sent, so a RETR line too long to send
// never follows a STOR that has already emptied file_to.
// The address given to the sending server is the one our control
// connection to the receiving server reached, never the one a PASV reply
// names. Only a 2xx from both sides is success: a sender may say "226
// Transfer complete" while the receiver refused.
//
// Between TLS servers the data goes from server to server, and neither can
// resume a TLS session that only we hold, so each encrypted side is told
// "PROT C" for the copy (its control connection stays encrypted) and "PROT
// P" afterwards. A server that refuses PROT C refuses the copy.
#include "data_channel.h"
#include "errors.h"
#include "operations.h"
#include "sftp_operations.h"
#include "transfer.h"

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <cstring>
#include <optional>
#include <poll.h>
#include <vector>

namespace remfile {
namespace {

// A refusal by either server is reported as a refused third-party
// transfer; timeouts and broken connections keep their own codes.
template <class F> void refused_as_third_party(F &&step) {
    try {
        step();
    } catch (const ConnectionLost &) {
        throw;
    } catch (const FtpError &e) {
        if (e.code() == FTPCOMMAND || e.code() == FTPDATACONN) {
            throw FtpError(FTPPROXYTHIRD, e.what());
        }
        throw;
    }
}

// One server's side of the copy once its command is out.
struct Side {
    Side(Control &control, const char *name, int timeout_ms)
        : c(control), role(name), timeout(timeout_ms), deadline(c.reply_deadline()) {}
    Control &c;
    const char *role; // for the messages
    std::chrono::milliseconds timeout;
    int preliminaries = 0; // 1xx replies so far
    bool done = false;     // the final reply has come and was 2xx
    // The first reply must come within the reply timeout of the command;
    // the first 1xx starts the copy, and the final reply must come within
    // the reply timeout of that (the servers copy without telling us how
    // far they are). Later 1xx replies move nothing.
    Clock::time_point deadline;
};

// A reply of one side: a refusal or a failed end ends the whole copy at
// once, whatever the other side is doing.
void take(Side &s, const Reply &r) {
    if (r.kind() == 1) {
        if (++s.preliminaries > max_preliminary_replies) {
            s.c.mark_broken();
            throw FtpError(FTPFAILURE, std::string(s.role) + " server sent more than " +
                                           std::to_string(max_preliminary_replies) +
                                           " preliminary replies: " + r.text());
        }
        if (s.preliminaries == 1) {
            s.deadline = Clock::now() + s.timeout;
        }
        return;
    }
    if (r.kind() == 2) {
        s.done = true;
        return;
    }
    throw FtpError(FTPPROXYTHIRD, std::string(s.role) + " server " +
                                      (s.preliminaries > 0 ? "failed the transfer: " : "refused: ") + r.text());
}

// Reads the control connections of `sides` as their replies come, so a
// refusal on either side is seen at once: a passive vsftpd that waits for
// a data connection the other side will never open says nothing to STOR
// until its own timeout, while the other side's "550" is already there. A
// side that does not answer by its deadline is cut off (FTPFAILURE).
// Returns when `enough` says so.
template <class Enough> void await_sides(std::initializer_list<Side *> sides, Enough enough) {
    for (;;) {
        for (Side *s : sides) {
            while (!s->done && !enough()) {
                std::optional<Reply> r = s->c.reply_if_ready();
                if (!r) {
                    break;
                }
                take(*s, *r);
            }
        }
        if (enough()) {
            return;
        }
        // The side whose deadline comes first decides the wait.
        Side *first = nullptr;
        std::vector<pollfd> fds;
        for (Side *s : sides) {
            if (s->done) {
                continue;
            }
            fds.push_back({s->c.poll_fd(), POLLIN, 0});
            if (first == nullptr || s->deadline < first->deadline) {
                first = s;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(first->deadline - Clock::now()).count();
        const int n = left > 0 ? ::poll(fds.data(), fds.size(), static_cast<int>(left)) : 0;
        if (n == 0) {
            first->c.mark_broken();
            throw FtpError(FTPFAILURE, std::string(first->role) + " server did not answer in time");
        }
        if (n < 0 && errno != EINTR) {
            throw FtpError(FTPFAILURE, std::string("poll failed: ") + system_error_text(errno));
        }
    }
}

} // namespace

void op_proxy(const Logon &to, const Logon &from, const char *file_to, const char *file_from, int type) {
    if (type != FTP_TYPE_ASCII && type != FTP_TYPE_BINARY) {
        throw FtpError(FTPNOXLATETBL, "unknown transfer type " + std::to_string(type));
    }
    if (file_to == nullptr || file_from == nullptr) {
        throw FtpError(FTPCOMMAND, "no file name");
    }
    // Both lines whole before anything is sent: a RETR line found too long
    // only once STOR has gone out would leave file_to emptied.
    const std::string stor = std::string("STOR ") + file_to;
    const std::string retr = std::string("RETR ") + file_from;
    check_command_line(stor);
    check_command_line(retr);
    if (sftp::is_sftp(to) || sftp::is_sftp(from)) {
        sftp::refuse_third_party();
    }
    // Both log-ons before either connection: a line break in the second one
    // must not leave the first server with a session it never needed.
    for (const Logon *l : {&to, &from}) {
        check_no_line_breaks(l->user);
        check_no_line_breaks(l->password);
        check_no_line_breaks(l->account);
    }
    const Timeouts t = current_timeouts();

    std::unique_ptr<Control> dst;
    try {
        dst = open_session(to, t);
    } catch (const FtpError &e) {
        if (e.code() == FTPCOMMAND) {
            throw; // a line break in the log-on strings: nothing was sent
        }
        throw FtpError(FTPNOPRIMARY, std::string("no primary connection: ") + e.what());
    }
    std::unique_ptr<Control> src = open_session(from, t);

    struct Closer {
        Control &a;
        Control &b;
        ~Closer() {
            a.quit();
            b.quit();
        }
    } closer{*dst, *src};

    const bool ascii = type == FTP_TYPE_ASCII;
    std::vector<Control *> switched;
    for (Control *c : {dst.get(), src.get()}) {
        if (c->data_protected()) {
            const Reply r = c->command("PROT C");
            if (r.kind() != 2) {
                throw FtpError(FTPPROXYTHIRD, "PROT C refused: " + r.text());
            }
            c->set_data_protected(false);
            switched.push_back(c);
        }
    }
    // STOR creates or empties file_to at once, so before it goes out the
    // sender is asked whether file_from is there at all: MDTM (RFC 3659)
    // answers 550 for a missing file or a folder on pyftpdlib, vsftpd and
    // proftpd, and costs no data connection. A server that does not know
    // the command (500, 502) is taken at its RETR as before.
    {
        const Reply r = src->command("MDTM " + std::string(file_from));
        if (r.code == 550) {
            throw FtpError(FTPPROXYTHIRD, "sending server has no file to send: " + r.text());
        }
    }
    refused_as_third_party([&] {
        ensure_type(*dst, ascii);
        ensure_type(*src, ascii);
        Endpoint target = dst->peer();
        target.set_port(passive_port(*dst));
        announce_port(*src, target);
    });

    try {
        dst->send(stor);
        Side to_side(*dst, "receiving", t.reply_ms);
        src->send(retr);
        Side from_side(*src, "sending", t.reply_ms);
        await_sides({&to_side, &from_side}, [&] { return to_side.done && from_side.done; });
        for (Control *c : switched) {
            if (c->command("PROT P").kind() == 2) {
                c->set_data_protected(true);
            }
        }
    } catch (const FtpError &e) {
        // Whatever side is still waiting stops when its connection closes
        // (the Closer); a polite ABOR first lets it clean up.
        for (Control *c : {dst.get(), src.get()}) {
            if (c->state() != Control::State::Broken) {
                try {
                    c->set_timeouts({t.connect_ms, std::min(t.reply_ms, 2000), t.ping_ms});
                    c->send("ABOR");
                } catch (const FtpError &) {
                }
                c->mark_broken();
            }
        }
        if (dynamic_cast<const ConnectionLost *>(&e) != nullptr) {
            throw FtpError(FTPABORT, std::string("third-party transfer aborted: ") + e.what());
        }
        throw;
    }
}

} // namespace remfile
