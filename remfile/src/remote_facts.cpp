// Facts about remote files: FEAT, SIZE, MDTM, MLST and MLSD where the
// server has them, LIST and a change of folder where it has not.
//
// What the servers we test against offer (FEAT):
//   vsftpd 3.0     EPRT EPSV MDTM PASV REST STREAM SIZE TVFS UTF8 - no MLST
//   proftpd 1.3    MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.mode*;...
//   pyftpdlib 1.5  MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;...
// so vsftpd's listings are parsed from LIST, and a file's facts there come
// from SIZE and MDTM.
#include "remote_facts.h"

#include "errors.h"
#include "last_reply.h"
#include "listing_parser.h"
#include "operations.h"
#include "sftp_operations.h"
#include "transfer.h"

#include "common/ascii.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace remfile {
namespace {

std::string first_word(std::string_view line) {
    return common::ascii_uppercase(line.substr(0, line.find(' ')));
}

// Facts we use, in the server's own spelling, from its MLST feature line
// "MLST type*;size*;modify*;perm*;unix.mode;" (a star marks those on).
// Asks for any that are offered but off (pyftpdlib sends no unix.mode
// unless asked), once per connection.
void choose_mlst_facts(Control &c) {
    if (c.mlst_facts_chosen) {
        return;
    }
    c.mlst_facts_chosen = true;
    for (const std::string &line : server_features(c)) {
        if (first_word(line) != "MLST") {
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            return;
        }
        std::string_view facts = std::string_view(line).substr(space + 1);
        std::string wanted;
        bool all_on = true;
        while (!facts.empty()) {
            const auto semi = facts.find(';');
            std::string_view fact = facts.substr(0, semi);
            facts = semi == std::string_view::npos ? std::string_view{} : facts.substr(semi + 1);
            const bool on = !fact.empty() && fact.back() == '*';
            if (on) {
                fact.remove_suffix(1);
            }
            const std::string name = common::ascii_uppercase(fact);
            if (name == "TYPE" || name == "SIZE" || name == "MODIFY" || name == "PERM" ||
                name == "UNIX.MODE") {
                wanted += std::string(fact) + ";";
                all_on = all_on && on;
            }
        }
        if (!all_on && !wanted.empty()) {
            // A refusal leaves the server's own choice, which still works.
            (void)c.command("OPTS MLST " + wanted);
        }
        return;
    }
}

// Whether `remote` is a folder: change into it and back to where the
// session was. A session that cannot go back is dropped, so that the
// next call restores the caller's folder on a fresh connection.
bool is_folder(Control &c, const std::string &remote) {
    const Reply where = c.command("PWD");
    if (where.code != 257) {
        return false;
    }
    std::string here;
    try {
        here = parse_pwd_reply(where.lines.front());
    } catch (const FtpError &) {
        return false;
    }
    const Reply into = c.command("CWD " + remote);
    if (into.kind() != 2) {
        return false;
    }
    const Reply back = c.command("CWD " + here);
    if (back.kind() != 2) {
        c.mark_broken();
        throw FtpError(FTPFAILURE, "cannot return to " + here + ": " + back.text());
    }
    return true;
}

std::string read_all(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        throw FtpError(FTPLOCALFILE, std::string("cannot read the listing: ") + std::strerror(errno));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) {
            return text;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FtpError(FTPLOCALFILE, std::string("cannot read the listing: ") + std::strerror(errno));
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::vector<RemoteFacts> parse_listing(const std::string &text, bool mlsd) {
    std::vector<RemoteFacts> out;
    const std::time_t now = std::time(nullptr);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        auto facts = mlsd ? parse_mlsd_line(line) : parse_list_line(line, now);
        if (facts) {
            out.push_back(std::move(*facts));
        }
    }
    return out;
}

} // namespace

const std::vector<std::string> &server_features(Control &c) {
    if (!c.features) {
        std::vector<std::string> lines;
        const Reply r = c.command("FEAT");
        // 211-Features:
        //  MDTM
        //  MLST type*;size*;modify*;
        // 211 End
        if (r.code == 211 && r.lines.size() > 2) {
            for (std::size_t i = 1; i + 1 < r.lines.size(); ++i) {
                std::string_view line = r.lines[i];
                while (!line.empty() && line.front() == ' ') {
                    line.remove_prefix(1);
                }
                if (!line.empty()) {
                    lines.emplace_back(line);
                }
            }
        }
        c.features = std::move(lines);
    }
    return *c.features;
}

bool has_feature(Control &c, std::string_view name) {
    const std::string want = common::ascii_uppercase(name);
    for (const std::string &line : server_features(c)) {
        if (first_word(line) == want) {
            return true;
        }
    }
    return false;
}

RemoteSize ask_size(Control &c, const std::string &remote) {
    ensure_type(c, false);
    const Reply r = c.command("SIZE " + remote);
    RemoteSize out;
    if (r.code == 213) {
        const std::string text = r.last_line_message();
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && end != text.c_str() && *end == '\0' && v >= 0) {
            out.kind = RemoteSize::Kind::Known;
            out.bytes = v;
            return out;
        }
        throw FtpError(FTPFAILURE, "unreadable SIZE reply: " + r.text());
    }
    if (r.code == 550) {
        out.kind = RemoteSize::Kind::Missing;
    }
    return out;
}

void op_listinfo(const Logon &l, const char *folder, const std::function<bool(const RemoteFacts &)> &each) {
    if (sftp::is_sftp(l)) {
        return sftp::listinfo(l, folder, each);
    }
    std::string where;
    if (folder != nullptr && *folder != '\0') {
        check_no_line_breaks(folder);
        where = folder;
    }
    std::vector<RemoteFacts> entries;
    with_session(l, [&](Control &c) {
        const bool mlsd = has_feature(c, "MLST") || has_feature(c, "MLSD");
        if (mlsd) {
            choose_mlst_facts(c);
        }
        std::string line = mlsd ? "MLSD" : "LIST";
        if (!where.empty()) {
            line += ' ';
            line += where;
        }
        LocalFile file = LocalFile::scratch();
        // A listing is text: TYPE A, the server's CR LF turned into LF.
        run_transfer(c, line, Direction::ToLocal, file, true, true);
        entries = parse_listing(read_all(file.fd()), mlsd);
    });
    for (const RemoteFacts &e : entries) {
        if (!each(e)) {
            throw FtpError(FTPFAILURE, "listing stopped by the caller");
        }
    }
}

RemoteFacts op_fileinfo(const Logon &l, const char *remote) {
    if (sftp::is_sftp(l)) {
        return sftp::fileinfo(l, remote);
    }
    const std::string r = remote_name(remote);
    RemoteFacts out;
    with_session(l, [&](Control &c) {
        out = RemoteFacts{};
        if (has_feature(c, "MLST")) {
            choose_mlst_facts(c);
            const Reply m = c.command("MLST " + r);
            if (m.kind() != 2) {
                throw FtpError(FTPCOMMAND, "MLST refused: " + m.text());
            }
            // 250-Listing report.txt
            //  type=file;size=1024;modify=20261221071054; /home/ftp/report.txt
            // 250 End.
            for (const std::string &line : m.lines) {
                if (!line.empty() && line.front() == ' ') {
                    if (auto facts = parse_mlsd_line(std::string_view(line).substr(1))) {
                        out = std::move(*facts);
                        out.name = r;
                        return;
                    }
                }
            }
            throw FtpError(FTPFAILURE, "MLST reply without facts: " + m.text());
        }
        const RemoteSize size = ask_size(c, r);
        const Reply mdtm = c.command("MDTM " + r);
        if (mdtm.code == 213) {
            out.modified = parse_timeval(mdtm.last_line_message());
        }
        out.name = r;
        if (size.kind == RemoteSize::Kind::Known) {
            out.type = FileType::File;
            out.size = size.bytes;
            return;
        }
        if (is_folder(c, r)) {
            out.type = FileType::Dir;
            return;
        }
        if (size.kind == RemoteSize::Kind::Unknown && out.modified) {
            return; // something is there; the server cannot say what
        }
        // The reason quotes the server's last word (a 550), so FtpReply keeps it.
        throw FtpError(FTPCOMMAND, "no such remote file " + r + ": " + last_reply());
    });
    return out;
}

} // namespace remfile
