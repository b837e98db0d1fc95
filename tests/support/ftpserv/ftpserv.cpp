// Runs ftpserv.sh start/stop and reads back what it wrote into the state
// folder. The script does the real work so shell-driven tests share it.
#include "ftpserv.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ftpserv {
namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

// Forks, execs the script with args and gathers stdout and stderr through one pipe into output.
// Throws only when the pipe or the fork fails; a script that fails is reported through status, so
// callers have to check it.
RunResult run_script(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("ftpserv: pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("ftpserv: fork failed");
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // These pointers borrow the strings in args, which stay alive until execv replaces the
        // process; the closing nullptr ends the list.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(script_path()));
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        // proftpd's unpacked packages live in the build tree unless the
        // caller chose another place.
        setenv("FTPSERV_CACHE", FTPSERV_CACHE_DIR, 0);
        execv(script_path(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 reaches the caller as an ordinary failure status.
        _exit(127);
    }
    // While the parent holds its own write end, read below can't see end of file. The same goes
    // for any process the script leaves running with this pipe open.
    close(fds[1]);
    RunResult r;
    char buf[512];
    ssize_t n;
    // Drain before waiting: a script that fills the pipe would block, and waitpid would never
    // return.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        r.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    // An exit code of 77 comes back as 77; death by a signal gives -1, which start treats as a
    // failure.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A missing or empty file yields an empty string, not an error.
std::string read_first_line(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

const char *script_path() {
    return FTPSERV_SCRIPT;
}

std::unique_ptr<Server> Server::start(Kind kind, Options options) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ftpserv.XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on tmpl names the new state folder.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("ftpserv: mkdtemp failed");
    }
    const char *name = kind == Kind::vsftpd    ? "vsftpd"
                       : kind == Kind::proftpd ? "proftpd"
                       : kind == Kind::sshd    ? "sshd"
                       : kind == Kind::asyncssh ? "asyncssh"
                                                : "pyftpd";
    // With default options a vsftpd start passes start, vsftpd, the folder and 120; the flags
    // below are added only for options that differ from their defaults.
    std::vector<std::string> args{"start", name, tmpl, std::to_string(options.seconds)};
    if (options.promiscuous) {
        args.emplace_back("--promiscuous");
    }
    if (options.idle_seconds > 0) {
        args.push_back("--idle=" + std::to_string(options.idle_seconds));
    }
    if (options.port > 0) {
        args.push_back("--port=" + std::to_string(options.port));
    }
    if (!options.password_file.empty()) {
        args.push_back("--password-file=" + options.password_file);
    }
    if (options.tls != Tls::none) {
        args.emplace_back(options.tls == Tls::explicit_tls ? "--tls=explicit" : "--tls=implicit");
        args.emplace_back("--cert=" + options.cert_base);
    }
    if (options.clear_data_allowed) {
        args.emplace_back("--clear-data-allowed");
    }
    if (options.max_rate > 0) {
        args.emplace_back("--max-rate=" + std::to_string(options.max_rate));
    }
    if (options.no_store_restart) {
        args.emplace_back("--no-store-restart");
    }
    const RunResult r = run_script(args);
    if (r.status != 0) {
        // Stop runs before the folder goes, since the script is handed that folder to work from.
        run_script({"stop", tmpl});
        std::filesystem::remove_all(tmpl);
        // Status 77 means the server can't run here, so tests can skip with the script's output as
        // the reason.
        if (r.status == 77) {
            throw Unavailable(r.output);
        }
        throw std::runtime_error("ftpserv: server did not start: " + r.output);
    }
    std::unique_ptr<Server> s(new Server());
    s->kind = kind;
    // Set before the port is parsed: if stoi throws on an empty line, the destructor still has the
    // folder to pass to stop.
    s->state = tmpl;
    s->root = s->state / "root";
    s->port = std::stoi(read_first_line(s->state / "port"));
    s->user = read_first_line(s->state / "user");
    s->password = read_first_line(s->state / "password");
    return s;
}

Server::~Server() {
    try {
        run_script({"stop", state.string()});
    } catch (...) {
        // A destructor must not throw; the server ends by itself anyway.
    }
}

} // namespace ftpserv
