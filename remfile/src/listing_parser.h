// Parsers of one line of a remote listing into facts, bounded and without
// allocation beyond the facts themselves.
//
// MLSD / MLST (RFC 3659), the one form made to be read by programs:
//   type=file;size=1024;modify=20261221071054;perm=adfrw;unix.mode=0644; report.txt
//   modify=20261221071054.123;perm=el;type=dir;UNIX.mode=0755; photos
// Facts are named without regard to case; the name follows the first space
// and is taken whole, spaces and semicolons included.
//
// LIST, which has no standard form. The Unix "ls -l" forms, as vsftpd,
// proftpd, pure-ftpd and pyftpdlib send them:
//   -rw-r--r--    1 1000     1000         1024 Dec 21 07:10 report.txt
//   drwxr-xr-x    2 ftp      ftp          4096 Jan 03  2025 photos
//   lrwxrwxrwx    1 0        0               7 Dec 21 07:10 latest -> photos/
//   crw-rw-rw-    1 root     root       1,   3 Dec 21 07:10 null
// and the MS-DOS form of IIS and others:
//   12-21-26  07:10AM       <DIR>          photos
//   12-21-2026  07:10PM               1024 report.txt
// As lftp and curl do, the Unix form is found by its date (a month name,
// a day, then a time or a year) rather than by counting columns, since
// owner and group columns come and go between servers; the size is the
// number before the date and the name is everything after the one space
// that follows it. A time without a year is in the past twelve months
// (ls's rule), and LIST times are taken as UTC: the server's zone is not
// known. "total 12" and lines that match no form give no facts.
#pragma once

#include "facts.h"

#include <ctime>
#include <optional>
#include <string_view>

namespace remfile {

// Facts of one MLSD line (or the facts line of an MLST reply, without its
// leading space). Nothing for the "cdir" and "pdir" entries (the folder
// itself and its parent) and for a line without a name.
std::optional<RemoteFacts> parse_mlsd_line(std::string_view line);

// Facts of one LIST line; `now` decides the year of dates given without
// one. Nothing for "total" lines, for "." and "..", and for lines of no
// known form.
std::optional<RemoteFacts> parse_list_line(std::string_view line, std::time_t now);

// The permission text of a Unix mode in octal ("0644", "755"): "rw-r--r--".
// Empty when the text is not an octal number.
std::string mode_text(std::string_view octal);

} // namespace remfile
