// fork/exec with both output streams captured through pipes. The child may
// give up root's permission override so that permission cases behave as
// they do for a normal user.
#include "program_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <linux/capability.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SHOTMETA_PROGRAM
#error "SHOTMETA_PROGRAM must name the built program"
#endif

namespace shotmeta_test {

namespace {

constexpr uid_t UNPRIVILEGED_ID = 65534; // "nobody" on Debian

// In the child, before exec: make root obey file permissions. Removing the
// two override capabilities from the bounding set keeps them out of the
// program after exec while it stays uid 0, so the folders it works in need
// not be reachable by another user. Where that is not allowed (no
// CAP_SETPCAP), fall back to becoming "nobody".
bool drop_permission_override() {
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(UNPRIVILEGED_ID) == 0 && setuid(UNPRIVILEGED_ID) == 0;
}

void drain(int out_fd, int err_fd, run_result &result) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, 30000) <= 0) {
            break; // the program hangs: stop reading, the status tells
        }
        for (pollfd &p : fds) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open_count;
                continue;
            }
            (p.fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (pollfd &p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
}

run_result spawn(const std::string &path, const std::vector<std::string> &argv,
                 const std::filesystem::path &cwd, bool without_root) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    const std::string dir = cwd.string();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        if (without_root && geteuid() == 0 && !drop_permission_override()) {
            _exit(126);
        }
        setenv("LC_ALL", "C", 1);
        execv(path.c_str(), args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace

run_result run_shotmeta(const std::filesystem::path &cwd, const std::vector<std::string> &args,
                        const run_options &options) {
    std::vector<std::string> argv{options.argv0.empty() ? std::string(SHOTMETA_PROGRAM) : options.argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(SHOTMETA_PROGRAM, argv, cwd, options.without_root);
}

run_result run_command(const std::vector<std::string> &command, const std::filesystem::path &cwd) {
    // execv needs a path; the peers live in /usr/bin.
    std::string path = command.at(0);
    if (path.find('/') == std::string::npos) {
        path = "/usr/bin/" + path;
    }
    return spawn(path, command, cwd, false);
}

scratch_dir::scratch_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/shotmeta-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Undo any permission change a case made, so everything can be removed.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::vector<unsigned char> read_file(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path &file, const std::vector<unsigned char> &data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace shotmeta_test
