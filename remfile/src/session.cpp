#include "session.h"

#include "errors.h"
#include "operations.h"
#include "sftp_operations.h"

#include <memory>

namespace remfile {
namespace {

struct Cache {
    std::unique_ptr<Control> control;
    Logon key;
    bool active = false;
    // The commands that bring a new connection for `key` to the caller's
    // folder; empty for the log-in folder.
    std::vector<std::string> place;
    // Whether `control` is in that folder. A connection opened for a
    // change to an absolute folder is not brought there first; should that
    // change fail, it is still in the log-in folder, and must never carry a
    // command that needs the caller's folder.
    bool at_place = true;

    ~Cache() {
        // The process is ending: close without a QUIT exchange.
        control.reset();
    }
};

// One cache per thread: interpreter threads each get their own connection,
// log-on and transfer mode, and never see another thread's.
Cache &cache() {
    thread_local Cache c;
    return c;
}

// Brings a fresh connection to the remembered folder. A folder that is no
// longer there (deleted, renamed, another server behind the address) fails
// the call: the caller's command must not run in the log-in folder.
void restore_place(Control &c, const std::vector<std::string> &place) {
    for (const std::string &line : place) {
        Reply r;
        try {
            r = c.command(line);
        } catch (const FtpError &e) {
            throw FtpError(FTPFAILURE, "cannot return to the remote folder: " + std::string(e.what()));
        }
        if (r.kind() != 2) {
            throw FtpError(FTPFAILURE, "cannot return to the remote folder (" + line + "): " + r.text());
        }
    }
}

} // namespace

void forget_logon(Logon &logon) {
    volatile char *p = logon.password.data();
    for (std::size_t i = 0; i < logon.password.size(); ++i) {
        p[i] = '\0';
    }
    logon = Logon();
}

Logon make_logon(const char *host, const char *user, const char *password, const char *account) {
    return {host ? host : "", user ? user : "", password ? password : "", account ? account : ""};
}

std::unique_ptr<Control> open_session(const Logon &logon, Timeouts t) {
    const HostText host = parse_host_text(logon.host);
    // Refuse a line break in the log-on strings before anything is sent.
    check_no_line_breaks(logon.user);
    check_no_line_breaks(logon.password);
    check_no_line_breaks(logon.account);
    auto c = std::make_unique<Control>(t);
    c->open(host);
    try {
        c->login(logon.user, logon.password, logon.account);
    } catch (const ConnectionLost &e) {
        throw FtpError(FTPCONNECT, std::string("connection lost during login: ") + e.what());
    } catch (...) {
        c->quit();
        throw;
    }
    return c;
}

void with_session(const Logon &logon, const std::function<void(Control &)> &work, Place place) {
    Cache &cc = cache();
    const Timeouts t = current_timeouts();
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        if (cc.control && cc.key == logon && cc.control->usable() && !cc.control->needs_fresh_tls_session() &&
            (place == Place::NotNeeded || cc.at_place)) {
            reused = true;
        } else {
            const bool same_logon = cc.key == logon;
            if (cc.control) {
                if (cc.control->usable()) {
                    cc.control->quit();
                }
                cc.control.reset();
            }
            if (!same_logon) {
                // Another log-on starts in its own log-in folder.
                forget_logon(cc.key);
                cc.place.clear();
                // One cached connection per thread, of either kind.
                sftp::close_session();
            }
            cc.control = open_session(logon, t);
            cc.key = logon;
            cc.at_place = cc.place.empty();
            if (place == Place::Needed && !cc.place.empty()) {
                try {
                    restore_place(*cc.control, cc.place);
                } catch (...) {
                    cc.control->quit();
                    cc.control.reset();
                    throw;
                }
                cc.at_place = true;
            }
        }
        Control &c = *cc.control;
        c.set_timeouts(t);
        c.replies_this_call = 0;
        try {
            work(c);
            if (c.state() != Control::State::Ready) {
                c.mark_broken();
            }
            return;
        } catch (const ConnectionLost &e) {
            c.mark_broken();
            if (!reused || attempt > 0 || !e.before_reply()) {
                throw;
            }
            // The cached connection had died unnoticed: once more, afresh.
        } catch (...) {
            if (c.state() != Control::State::Ready) {
                c.mark_broken();
            }
            throw;
        }
    }
}

void folder_changed(Control &c, const std::string &line, bool absolute) {
    Cache &cc = cache();
    if (absolute) {
        cc.place.clear();
    }
    cc.place.push_back(line);
    cc.at_place = true;
    // One absolute CWD to where the server says we are replaces the steps
    // (and cannot go astray when a relative step would mean something else
    // from another folder). The change itself has succeeded: a PWD that
    // fails or says nothing usable leaves the steps, and the call's result.
    try {
        const Reply r = c.command("PWD");
        if (r.code != 257) {
            return;
        }
        const std::string dir = parse_pwd_reply(r.lines.front());
        const std::string cwd = "CWD " + dir;
        if (dir.empty() || cwd.size() > max_command_line) {
            return;
        }
        cc.place.assign(1, cwd);
    } catch (const FtpError &) {
        // A broken connection is replaced at the next call, which replays
        // the steps.
    }
}

void close_session() {
    Cache &cc = cache();
    if (cc.control) {
        cc.control->quit(false);
        cc.control.reset();
    }
    forget_logon(cc.key);
    cc.place.clear();
    cc.at_place = true;
}

bool active_mode() {
    return cache().active;
}
void set_active_mode(bool active) {
    cache().active = active;
}

} // namespace remfile
