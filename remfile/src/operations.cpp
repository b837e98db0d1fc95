// Each operation checks its arguments before touching the network (so a
// name with a line break, a bad type or a missing local file sends
// nothing), then runs on the cached session.
#include "operations.h"

#include "errors.h"
#include "progress.h"
#include "remote_facts.h"
#include "sftp_operations.h"
#include "transfer.h"

#include "common/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace remfile {

bool ascii_type(int type) {
    if (type == FTP_TYPE_ASCII) {
        return true;
    }
    if (type == FTP_TYPE_BINARY) {
        return false;
    }
    throw FtpError(FTPNOXLATETBL, "unknown transfer type " + std::to_string(type));
}

// An empty name passes; op_put() then sends a bare STOU for PutKind::Unique.
std::string remote_name(const char *name) {
    if (name == nullptr) {
        throw FtpError(FTPCOMMAND, "no remote name");
    }
    check_no_line_breaks(name);
    return name;
}

std::string local_name(const char *name) {
    if (name == nullptr || *name == '\0') {
        errno = ENOENT;
        throw FtpError(FTPLOCALFILE, "no local file name");
    }
    return name;
}

// Only a regular file's st_size tells how much there is to read; a pipe, a device or a failed
// fstat() gives -1, which op_put() passes on as the progress total.
std::int64_t local_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

namespace {

// Copies text into a caller's buffer of `size` bytes, cut to size - 1.
void copy_out(const std::string &text, char *buf, int size) {
    // Without a buffer the text is dropped quietly, so op_quote() and op_sys() accept callers who
    // want none.
    if (buf == nullptr || size <= 0) {
        return;
    }
    // One byte is kept for the closing zero: with size 5, "UNIX Type: L8" becomes "UNIX".
    const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// For commands whose whole outcome is one reply that must be of kind 2. A command that moves the
// session's folder must not go this way, since folder_changed() is not called here.
void simple_command(const Logon &l, const std::string &line, const char *what) {
    with_session(l, [&](Control &c) {
        const Reply r = c.command(line);
        if (r.kind() != 2) {
            throw FtpError(FTPCOMMAND, std::string(what) + " refused: " + r.text());
        }
    });
}

} // namespace

// "cwd /a" gives Absolute, "CWD a" and "CDUP" give Relative, and "PWD" gives nothing. With no
// space find() returns npos and substr() takes the whole line as the verb.
std::optional<FolderChange> quoted_folder_change(std::string_view line) {
    const auto space = line.find(' ');
    const std::string verb = common::ascii_uppercase(line.substr(0, space));
    if (verb == "CDUP" || verb == "XCUP") {
        return FolderChange::Relative;
    }
    if (verb != "CWD" && verb != "XCWD") {
        return std::nullopt;
    }
    const bool absolute = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '/';
    return absolute ? FolderChange::Absolute : FolderChange::Relative;
}

// Takes the name from the first quote on and ignores the text around it. In 257 "/a ""b"" c"
// created. each doubled quote adds one quote to dir and the lone one after c ends the name, giving
// /a "b" c.
std::string parse_pwd_reply(std::string_view line) {
    const auto open = line.find('"');
    if (open == std::string_view::npos) {
        throw FtpError(FTPFAILURE, "PWD reply without a quoted name");
    }
    std::string dir;
    for (std::size_t i = open + 1; i < line.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and fail
        // the test for control characters.
        const auto ch = static_cast<unsigned char>(line[i]);
        if (ch < 0x20 || ch == 0x7f) {
            throw FtpError(FTPFAILURE, "control character in the PWD reply");
        }
        if (ch == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            return dir;
        }
        dir += static_cast<char>(ch);
    }
    throw FtpError(FTPFAILURE, "PWD reply without a closing quote");
}

void op_set_active_mode(int mode) {
    if (mode != 0 && mode != 1) {
        throw FtpError(FTPCOMMAND, "active mode must be 0 or 1");
    }
    set_active_mode(mode == 1);
}

void op_get(const Logon &l, const char *local, const char *remote, const char *mode, int type) {
    // SFTP entries leave before the checks below run, so sftp::get() receives the arguments as
    // they came, null ones included.
    if (sftp::is_sftp(l)) {
        return sftp::get(l, local, remote, mode, type);
    }
    const bool ascii = ascii_type(type);
    const std::string r = remote_name(remote);
    const std::string path = local_name(local);
    const std::string m = mode ? mode : "w";
    if (m != "w" && m != "a") {
        errno = EINVAL;
        throw FtpError(FTPLOCALFILE, "local file mode must be \"w\" or \"a\"");
    }
    LocalFile file = LocalFile::for_writing(path, m == "a");
    TransferScope progress(r, -1);
    with_session(l, [&](Control &c) {
        // An ASCII download changes line ends on the way, so the server's byte count would not
        // match what is written; the total then stays at -1.
        if (progress.showing() && !ascii) {
            // Not every server names the size in its 150 (pyftpdlib does
            // not); the line is worth one SIZE.
            const RemoteSize size = ask_size(c, r);
            progress.set_total(size.bytes);
        }
        run_transfer(c, "RETR " + r, Direction::ToLocal, file, ascii);
    });
}

void op_put(const Logon &l, const char *local, const char *remote, int type, PutKind kind) {
    if (sftp::is_sftp(l)) {
        return sftp::put(l, local, remote, type, kind);
    }
    const bool ascii = ascii_type(type);
    // Only STOU may go without a remote name; a null name for the other kinds throws in
    // remote_name().
    const std::string r = kind == PutKind::Unique && remote == nullptr ? std::string() : remote_name(remote);
    const std::string path = local_name(local);
    LocalFile file = LocalFile::for_reading(path);
    TransferScope progress(r.empty() ? path : r, local_size(file.fd()));
    std::string line;
    switch (kind) {
    case PutKind::Store:
        line = "STOR " + r;
        break;
    case PutKind::Append:
        line = "APPE " + r;
        break;
    case PutKind::Unique:
        // A name is only a hint: vsftpd and others ignore it and pick one.
        line = r.empty() ? std::string("STOU") : "STOU " + r;
        break;
    }
    with_session(l, [&](Control &c) {
        // A retry on a fresh connection must send the file from its start.
        ::lseek(file.fd(), 0, SEEK_SET);
        run_transfer(c, line, Direction::ToServer, file, ascii);
    });
}

void op_delete(const Logon &l, const char *name) {
    if (sftp::is_sftp(l)) {
        return sftp::remove(l, name);
    }
    simple_command(l, "DELE " + remote_name(name), "DELE");
}

void op_rename(const Logon &l, const char *from, const char *to) {
    if (sftp::is_sftp(l)) {
        return sftp::rename(l, from, to);
    }
    const std::string a = remote_name(from);
    const std::string b = remote_name(to);
    // Both lines are checked first: a lone RNFR would leave the server
    // waiting for its RNTO.
    check_command_line("RNFR " + a);
    check_command_line("RNTO " + b);
    // RNTO has to follow RNFR directly on the same connection, so both are sent inside one
    // callback.
    with_session(l, [&](Control &c) {
        Reply r = c.command("RNFR " + a);
        // 350 says that the server holds the old name and waits for RNTO; with any other code
        // there is nothing to go on with.
        if (r.code != 350) {
            throw FtpError(FTPCOMMAND, "RNFR refused: " + r.text());
        }
        r = c.command("RNTO " + b);
        if (r.kind() != 2) {
            throw FtpError(FTPCOMMAND, "RNTO refused: " + r.text());
        }
    });
}

void op_list(const Logon &l, const char *local, const char *pattern, bool long_form) {
    if (sftp::is_sftp(l)) {
        return sftp::list(l, local, pattern, long_form);
    }
    const std::string path = local_name(local);
    std::string line = long_form ? "LIST" : "NLST";
    // A null or empty pattern sends the bare verb, which lists the current folder.
    if (pattern != nullptr && *pattern != '\0') {
        check_no_line_breaks(pattern);
        line += ' ';
        line += pattern;
    }
    LocalFile file = LocalFile::for_writing(path, false);
    // Listings are text: TYPE A, with the server's CR LF turned into LF.
    with_session(l, [&](Control &c) { run_transfer(c, line, Direction::ToLocal, file, true, true); });
}

void op_pwd(const Logon &l, char *buf, int size) {
    if (sftp::is_sftp(l)) {
        return sftp::pwd(l, buf, size);
    }
    if (buf == nullptr || size <= 0) {
        throw FtpError(FTPFAILURE, "no buffer for the directory");
    }
    // Emptied first, so that a later failure leaves an empty string and not old text.
    buf[0] = '\0';
    with_session(l, [&](Control &c) {
        const Reply r = c.command("PWD");
        if (r.code != 257) {
            throw FtpError(FTPCOMMAND, "PWD refused: " + r.text());
        }
        const std::string dir = parse_pwd_reply(r.lines.front());
        // A cut directory would name another place: fail instead.
        if (dir.size() >= static_cast<std::size_t>(size)) {
            throw FtpError(FTPFAILURE, "directory longer than the buffer");
        }
        copy_out(dir, buf, size);
    });
}

void op_directory(const Logon &l, const char *verb, const char *dir) {
    if (sftp::is_sftp(l)) {
        return sftp::directory(l, verb, dir);
    }
    if (dir == nullptr) {
        throw FtpError(FTPCOMMAND, std::string(verb) + " without a directory");
    }
    const std::string line = std::string(verb) + " " + remote_name(dir);
    // Other verbs end with their reply, but a CWD that succeeds has to be passed to
    // folder_changed(), so it gets its own callback.
    if (std::string_view(verb) != "CWD") {
        simple_command(l, line, verb);
        return;
    }
    // An absolute path means the same from any folder, so the session need not stand in a
    // particular one first; a relative path depends on the folder it starts from, hence
    // Place::Needed below.
    const bool absolute = dir[0] == '/';
    with_session(
        l,
        [&](Control &c) {
            const Reply r = c.command(line);
            if (r.kind() != 2) {
                throw FtpError(FTPCOMMAND, "CWD refused: " + r.text());
            }
            folder_changed(c, line, absolute);
        },
        absolute ? Place::NotNeeded : Place::Needed);
}

void op_quote(const Logon &l, const char *command, char *reply, int size) {
    // Done before the checks, so a failure leaves an empty reply unless the server has answered.
    if (reply != nullptr && size > 0) {
        reply[0] = '\0';
    }
    if (command == nullptr || *command == '\0') {
        throw FtpError(FTPCOMMAND, "empty command");
    }
    const std::string line = remote_name(command);
    if (sftp::is_sftp(l)) {
        // No return follows, so this call has to throw; coming back would send the line on to the
        // FTP path.
        sftp::refuse_raw_command();
    }
    with_session(l, [&](Control &c) {
        const Reply r = c.command(line);
        // The command may have changed what we cached about the session.
        c.current_type = 0;
        // Copied before the test below, so the caller can read the text of a refusal too.
        copy_out(r.text(), reply, size);
        if (!r.positive()) {
            throw FtpError(FTPCOMMAND, "refused: " + r.text());
        }
        // The folder is noted only after a reply of kind 2, when the CWD or CDUP has been carried
        // out.
        if (r.kind() == 2) {
            if (const auto change = quoted_folder_change(line)) {
                folder_changed(c, line, *change == FolderChange::Absolute);
            }
        }
    });
}

void op_site(const Logon &l, const char *command) {
    if (command == nullptr || *command == '\0') {
        throw FtpError(FTPCOMMAND, "empty SITE command");
    }
    if (sftp::is_sftp(l)) {
        sftp::refuse_raw_command();
    }
    simple_command(l, "SITE " + remote_name(command), "SITE");
}

void op_sys(const Logon &l, char *buf, int size) {
    if (sftp::is_sftp(l)) {
        return sftp::sys(l, buf, size);
    }
    if (buf != nullptr && size > 0) {
        buf[0] = '\0';
    }
    with_session(l, [&](Control &c) {
        const Reply r = c.command("SYST");
        if (r.code != 215) {
            throw FtpError(FTPCOMMAND, "SYST refused: " + r.text());
        }
        // "215 UNIX Type: L8"
        const std::string &first = r.lines.front();
        // Drops the code and the blank after it: "215 UNIX Type: L8" becomes "UNIX Type: L8". Text
        // longer than buf holds is cut, not refused as in op_pwd(), and a line of four characters
        // or fewer gives an empty string.
        copy_out(first.size() > 4 ? first.substr(4) : std::string(), buf, size);
    });
}

} // namespace remfile
