// The library's operations in C++ form; entries.cpp wraps each in an
// extern "C" entry that turns exceptions into -1 and ftperrno.
#pragma once

#include "reply_parser.h"
#include "session.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace remfile {

enum class PutKind { Store, Unique, Append };

void op_set_active_mode(int mode);
void op_get(const Logon &l, const char *local, const char *remote, const char *mode, int type);
void op_put(const Logon &l, const char *local, const char *remote, int type, PutKind kind);
void op_delete(const Logon &l, const char *name);
void op_rename(const Logon &l, const char *from, const char *to);
void op_list(const Logon &l, const char *local, const char *pattern, bool long_form);
void op_pwd(const Logon &l, char *buf, int size);
void op_directory(const Logon &l, const char *verb, const char *dir);
void op_quote(const Logon &l, const char *command, char *reply, int size);
void op_site(const Logon &l, const char *command);
void op_sys(const Logon &l, char *buf, int size);
void op_proxy(const Logon &to, const Logon &from, const char *file_to, const char *file_from, int type);
int op_ping(const char *host, int len, std::uint32_t *addr);

// The directory out of a PWD reply:
//   257 "/home/ftp" is the current directory.
//   257 "/a ""quoted"" name" created.     (RFC 959 doubles inner quotes)
// Throws FtpError(FTPFAILURE) for a reply without a closing quote or with
// control characters inside the name.
std::string parse_pwd_reply(std::string_view line);

// The name a server chose for STOU, from the "FILE: name" part of a reply
// line, e.g. "150 FILE: /tmp/upload.1"; empty when no line has one.
std::string parse_stou_name(const Reply &r);

// The STOU name of the last successful ftpputunique (for the tests).
const std::string &last_unique_name();

} // namespace remfile
