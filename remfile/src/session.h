// The one cached control connection of the process.
//
// It is reused while the host, user id, password and account of a call all
// equal those it was opened with: a client that reused a session across a
// changed account (or password) once ran commands as the wrong account, so
// the key holds all four. Before reuse the connection is checked for an
// EOF or an unsolicited reply ("421 Timeout."); if it proves dead on the
// first command anyway, the call is run once more on a fresh connection.
#pragma once

#include "control.h"

#include <functional>
#include <memory>
#include <string>

namespace remfile {

struct Logon {
    std::string host;
    std::string user;
    std::string password;
    std::string account;

    bool operator==(const Logon &) const = default;
};

// Makes a Logon out of the entries' arguments (null strings are empty).
Logon make_logon(const char *host, const char *user, const char *password, const char *account);

// Opens a control connection and logs in, outside the cache (the proxy
// transfers use their own connections).
std::unique_ptr<Control> open_session(const Logon &logon, Timeouts t);

// Runs `work` on the cached connection for `logon`, opening it if needed.
void with_session(const Logon &logon, const std::function<void(Control &)> &work);

// QUIT and close the cached connection, if any.
void close_session();

// Process-wide transfer mode: true for active.
bool active_mode();
void set_active_mode(bool active);

} // namespace remfile
