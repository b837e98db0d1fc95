// remfile's operations for sftp:// hosts. operations.cpp hands every call
// whose host text has that scheme to these, before anything is sent.
//
// SFTP servers have no current folder: the session keeps one for the
// caller, as the absolute path the server's realpath gave it, and sends
// relative names joined to it. A change of folder is checked (realpath,
// then stat says it is a folder) and a failed one changes nothing. A new
// connection for the same log-on starts where the caller was, once stat
// has shown the folder is still there; when it is not, the call fails
// (FTPFAILURE) and sends nothing more, and so does every later call that
// needs the folder until a change to an absolute folder or ftplogoff().
//
// Transfers are binary whatever the type (1 or 3; others FTPNOXLATETBL),
// as curl's are. Raw commands (ftpquote, ftpsite) and server-to-server
// copies are refused without connecting.
#pragma once

#include "facts.h"
#include "operations.h"

#include <functional>

namespace remfile::sftp {

// True when the host text names an SFTP server ("sftp://...", any case).
bool is_sftp(const Logon &l);

void get(const Logon &l, const char *local, const char *remote, const char *mode, int type);
void put(const Logon &l, const char *local, const char *remote, int type, PutKind kind);
void remove(const Logon &l, const char *name);
void rename(const Logon &l, const char *from, const char *to);
void list(const Logon &l, const char *local, const char *pattern, bool long_form);
void pwd(const Logon &l, char *buf, int size);
// verb: "CWD", "MKD" or "RMD", as for FTP.
void directory(const Logon &l, const char *verb, const char *dir);
void sys(const Logon &l, char *buf, int size);
// Resumed binary transfers from SFTP offsets: a download from the local
// length, an upload from the remote size (stat), checked afterwards.
void reget(const Logon &l, const char *local, const char *remote, int type);
void reput(const Logon &l, const char *local, const char *remote, int type);
// Facts from SFTP attributes (lstat: a link is a link).
void listinfo(const Logon &l, const char *folder, const std::function<bool(const RemoteFacts &)> &each);
RemoteFacts fileinfo(const Logon &l, const char *remote);
// ftpquote/ftpsite: FTPCOMMAND, nothing sent.
[[noreturn]] void refuse_raw_command();
// ftpproxy with an sftp:// side: FTPPROXYTHIRD, nothing sent.
[[noreturn]] void refuse_third_party();

// Ends this thread's SFTP connection, if any, and forgets its log-on.
void close_session();

} // namespace remfile::sftp
