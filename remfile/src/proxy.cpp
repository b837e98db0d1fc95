// Server-to-server copy ("proxy" or third-party transfer). The receiving
// server listens (EPSV/PASV), the sending one connects to it (PORT/EPRT),
// and the data never passes through us:
//
//   to server:    TYPE, EPSV -> port          STOR file_to   ... 150 ... 226
//   from server:  TYPE, PORT <to's address>   RETR file_from ... 150 ... 226
//
// STOR and RETR go out back to back: a passive vsftpd answers STOR only once
// its data connection exists, which needs the RETR, so waiting for the
// STOR reply first would deadlock. The address given to the sending server
// is the one our control connection to the receiving server reached, never
// the one a PASV reply names. Only a 2xx from both sides is success: a
// sender may say "226 Transfer complete" while the receiver refused.
#include "data_channel.h"
#include "errors.h"
#include "operations.h"
#include "transfer.h"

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

Reply final_of(Control &c, const Reply &first) {
    if (first.kind() != 1) {
        return first;
    }
    Reply r = c.read_reply();
    while (r.kind() == 1) {
        r = c.read_reply();
    }
    return r;
}

} // namespace

void op_proxy(const Logon &to, const Logon &from, const char *file_to, const char *file_from, int type) {
    if (type != FTP_TYPE_ASCII && type != FTP_TYPE_BINARY) {
        throw FtpError(FTPNOXLATETBL, "unknown transfer type " + std::to_string(type));
    }
    if (file_to == nullptr || file_from == nullptr) {
        throw FtpError(FTPCOMMAND, "no file name");
    }
    check_no_line_breaks(file_to);
    check_no_line_breaks(file_from);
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
    refused_as_third_party([&] {
        ensure_type(*dst, ascii);
        ensure_type(*src, ascii);
        Endpoint target = dst->peer();
        target.set_port(passive_port(*dst));
        announce_port(*src, target);
    });

    dst->send(std::string("STOR ") + file_to);
    src->send(std::string("RETR ") + file_from);
    try {
        const Reply d1 = dst->read_reply();
        if (d1.kind() != 1 && d1.kind() != 2) {
            throw FtpError(FTPPROXYTHIRD, "receiving server refused: " + d1.text());
        }
        const Reply s1 = src->read_reply();
        if (s1.kind() != 1 && s1.kind() != 2) {
            throw FtpError(FTPPROXYTHIRD, "sending server refused: " + s1.text());
        }
        const Reply s2 = final_of(*src, s1);
        const Reply d2 = final_of(*dst, d1);
        if (s2.kind() != 2 || d2.kind() != 2) {
            throw FtpError(FTPPROXYTHIRD, "third-party transfer failed: " + s2.text() + " / " + d2.text());
        }
    } catch (const ConnectionLost &e) {
        throw FtpError(FTPABORT, std::string("third-party transfer aborted: ") + e.what());
    } catch (const FtpError &) {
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
        throw;
    }
}

} // namespace remfile
