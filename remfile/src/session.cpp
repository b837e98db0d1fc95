#include "session.h"

#include "errors.h"

#include <memory>

namespace remfile {
namespace {

struct Cache {
    std::unique_ptr<Control> control;
    Logon key;
    bool active = false;

    ~Cache() {
        // The process is ending: close without a QUIT exchange.
        control.reset();
    }
};

Cache &cache() {
    static Cache c;
    return c;
}

void wipe(std::string &s) {
    // Overwrite before release so the password does not linger in freed memory.
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = '\0';
    }
    s.clear();
}

void forget_key(Logon &k) {
    wipe(k.password);
    k = Logon();
}

} // namespace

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

void with_session(const Logon &logon, const std::function<void(Control &)> &work) {
    Cache &cc = cache();
    const Timeouts t = current_timeouts();
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        if (cc.control && cc.key == logon && cc.control->usable()) {
            reused = true;
        } else {
            if (cc.control) {
                if (cc.control->usable()) {
                    cc.control->quit();
                }
                cc.control.reset();
                forget_key(cc.key);
            }
            cc.control = open_session(logon, t);
            cc.key = logon;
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

void close_session() {
    Cache &cc = cache();
    if (cc.control) {
        cc.control->quit();
        cc.control.reset();
    }
    forget_key(cc.key);
}

bool active_mode() {
    return cache().active;
}
void set_active_mode(bool active) {
    cache().active = active;
}

} // namespace remfile
