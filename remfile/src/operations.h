// The library's operations in C++ form; entries.cpp wraps each in an
// extern "C" entry that turns exceptions into -1 and ftperrno.
#pragma once

#include "facts.h"
#include "reply_parser.h"
#include "session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace remfile {

enum class PutKind { Store, Unique, Append };

// Argument checks every operation shares. ascii_type: true for ASCII,
// false for binary, FTPNOXLATETBL for any other type. remote_name: FTPCOMMAND
// for a null name or one with a line break. local_name: FTPLOCALFILE for
// a null or empty name. local_size: a regular file's length, else -1.
bool ascii_type(int type);
std::string remote_name(const char *name);
std::string local_name(const char *name);
std::int64_t local_size(int fd);

// Resumed binary transfers (remote_resume.cpp).
void op_reget(const Logon &l, const char *local, const char *remote, int type);
void op_reput(const Logon &l, const char *local, const char *remote, int type);

// Facts about remote files (remote_facts.cpp). op_listinfo hands each
// entry to `each` after the listing is complete; `each` returning false
// stops it (FTPFAILURE).
void op_listinfo(const Logon &l, const char *folder,
                 const std::function<bool(const RemoteFacts &)> &each);
RemoteFacts op_fileinfo(const Logon &l, const char *remote);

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

// Whether a packet read from the ping socket answers our request: an echo
// reply (type 0, code 0) from the pinged address (both in network order)
// with our sequence number and, on a raw socket, where the packet starts
// with its IP header and every ICMP packet of the host shows up (our own
// request too on loopback), our identifier.
bool is_echo_reply(const unsigned char *packet, std::size_t size, bool raw, std::uint32_t from,
                   std::uint32_t target, std::uint16_t id, std::uint16_t seq);

// The directory out of a PWD reply:
//   257 "/home/ftp" is the current directory.
//   257 "/a ""quoted"" name" created.     (RFC 959 doubles inner quotes)
// Throws FtpError(FTPFAILURE) for a reply without a closing quote or with
// control characters inside the name.
std::string parse_pwd_reply(std::string_view line);

// Whether a quoted command line changes the remote folder (CWD, XCWD,
// CDUP, XCUP in any case), and whether from the root ("CWD /a").
enum class FolderChange { Relative, Absolute };
std::optional<FolderChange> quoted_folder_change(std::string_view line);

} // namespace remfile
