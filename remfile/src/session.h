// The cached control connection of the calling thread (each thread has its
// own, and its own active/passive setting).
//
// It is reused while the host, user id, password and account of a call all
// equal those it was opened with: a client that reused a session across a
// changed account (or password) once ran commands as the wrong account, so
// the key holds all four. Before reuse the connection is checked for an
// EOF or an unsolicited reply ("421 Timeout."); if it proves dead on the
// first command anyway, the call is run once more on a fresh connection.
//
// A fresh connection for the same log-on is brought back to the remote
// folder the caller had moved to before the caller's command is sent, so
// a reconnection never changes which file a command touches; when the
// folder cannot be reached the call fails and sends nothing more. The
// place is kept as the commands that lead there: after each successful
// change of folder the server is asked where it now is (PWD), and its
// answer, one absolute "CWD", replaces the list; a server that cannot say
// gets the changes replayed as they were made.
#pragma once

#include "control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace remfile {

struct Logon {
    std::string host;
    std::string user;
    std::string password;
    std::string account;

    bool operator==(const Logon &) const = default;
};

// Empties a cached log-on, overwriting the password first so it does not
// linger in freed memory. Both kinds of session cache use it.
void forget_logon(Logon &logon);

// Makes a Logon out of the entries' arguments (null strings are empty).
Logon make_logon(const char *host, const char *user, const char *password, const char *account);

// Opens a control connection and logs in, outside the cache (the proxy
// transfers use their own connections).
std::unique_ptr<Control> open_session(const Logon &logon, Timeouts t);

// Whether a call needs the session in the caller's remote folder: all do
// but a change to an absolute folder, which lands in the same place from
// anywhere (and so is the way out of a folder that has gone). A connection
// opened for such a change is not brought to the folder first; if the
// change fails, that connection is never used for a call that needs the
// folder (it is replaced, and the new one brought there, or the call
// fails), so a failed change of folder changes nothing.
enum class Place { Needed, NotNeeded };

// Runs `work` on the cached connection for `logon`, opening it if needed
// and, for a new connection, bringing it back to the caller's folder
// first (FTPFAILURE when that fails; then nothing else is sent).
void with_session(const Logon &logon, const std::function<void(Control &)> &work,
                  Place place = Place::Needed);

// After `line` (a CWD, or a quoted CWD, XCWD, CDUP or XCUP) succeeded on
// the cached connection: remember the new folder for reconnections.
// `absolute` says the line names its folder from the root.
void folder_changed(Control &c, const std::string &line, bool absolute);

// QUIT and close the cached connection, if any.
void close_session();

// This thread's transfer mode: true for active.
bool active_mode();
void set_active_mode(bool active);

} // namespace remfile
