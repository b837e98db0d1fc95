// Signals and FIFOs against the built program.
//
// To send a signal at a known point of a run, the program runs under a
// seccomp filter that reports each of its openat calls to this process
// (user notification) and waits for the answer. Every call is let through
// except one chosen by its place after the temporary file's creation (the
// openat with O_CREAT | O_EXCL): the next one opens the destination to read
// it, so the temporary file is unfinished; the one after opens the
// destination to rewrite it, so the temporary file is complete. While that
// call is held the test sends the signal, then lets the call go on.
#include "jpeg_builder.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef SHOTMETA_PROGRAM_PATH
#error "SHOTMETA_PROGRAM_PATH must name the built program"
#endif

namespace {

namespace fs = std::filesystem;
using shotmeta_test::read_file;
using shotmeta_test::run_command;
using shotmeta_test::run_shotmeta;
using shotmeta_test::scratch_dir;
using shotmeta_test::write_file;
using test_jpeg::bytes;

constexpr auto RUN_LIMIT = std::chrono::seconds(20);

// ---- the held run --------------------------------------------------------

struct held_run {
    int wait_status = 0;       // as waitpid gives it
    std::string err;           // the program's standard error
    bool held = false;         // the chosen call was reached
    bool temp_existed = false; // a temporary file was there while it was held
    std::string skip;          // why the run could not be made, if it could not
};

#if defined(__x86_64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t THIS_ARCH = 0; // no filter: the run is skipped
#endif

// In the child: a filter that sends every openat to the listener.
int install_openat_listener() {
    if (THIS_ARCH == 0) {
        return -1;
    }
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

void send_fd(int socket, int fd) {
    char byte = fd >= 0 ? 'y' : 'n';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    static_cast<void>(sendmsg(socket, &message, 0));
}

int receive_fd(int socket) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1 || byte != 'y') {
        return -1;
    }
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return fd;
}

[[noreturn]] void exec_child(int socket, int err_fd, const fs::path &dir,
                             const std::vector<std::string> &args, bool sighup_ignored) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        static_cast<void>(std::signal(s, SIG_DFL));
    }
    if (sighup_ignored) {
        static_cast<void>(std::signal(SIGHUP, SIG_IGN)); // as nohup starts a program
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(err_fd, 2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    if (chdir(dir.c_str()) != 0) {
        _exit(126);
    }
    setenv("LC_ALL", "C", 1);
    std::vector<char *> argv{const_cast<char *>(SHOTMETA_PROGRAM_PATH)};
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int listener = install_openat_listener();
    send_fd(socket, listener);
    if (listener < 0) {
        _exit(125);
    }
    close(listener);
    close(socket);
    execv(SHOTMETA_PROGRAM_PATH, argv.data());
    _exit(127);
}

bool temp_file_in(const fs::path &dir, const std::string &destination) {
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == destination.size() + 7 && name.rfind(destination + ".", 0) == 0) {
            return true;
        }
    }
    return false;
}

void answer_continue(int listener, std::uint64_t id) {
    seccomp_notif_resp response{};
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // A call that the signal cut short is gone already (ENOENT): nothing to answer.
    static_cast<void>(ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response));
}

// Runs the program with `args` in `dir`; holds the `hold`-th openat after
// the temporary file's creation, sends `signal_number` to the program,
// waits a moment for it to act and then lets the call go on.
held_run run_holding(const fs::path &dir, const std::vector<std::string> &args, int hold, int signal_number,
                     const std::string &destination, bool sighup_ignored = false) {
    held_run run;
    int sockets[2];
    int err_pipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.skip = "no socket pair or pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(sockets[0]);
        close(err_pipe[0]);
        exec_child(sockets[1], err_pipe[1], dir, args, sighup_ignored);
    }
    close(sockets[1]);
    close(err_pipe[1]);
    const int listener = receive_fd(sockets[0]);
    close(sockets[0]);
    if (listener < 0) {
        waitpid(pid, nullptr, 0);
        close(err_pipe[0]);
        run.skip = "seccomp user notification is not available here";
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    bool created = false;
    int after_creation = 0;
    std::uint64_t held_id = 0;
    std::chrono::steady_clock::time_point released_at{};
    bool exited = false;
    while (!exited) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end in time";
            kill(pid, SIGKILL);
        }
        if (run.held && held_id != 0 && std::chrono::steady_clock::now() > released_at) {
            answer_continue(listener, held_id);
            held_id = 0;
        }
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            seccomp_notif request{};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) == 0) {
                const auto flags = static_cast<int>(request.data.args[2]);
                if (!created && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
                    created = true;
                    answer_continue(listener, request.id);
                } else if (created && ++after_creation == hold) {
                    run.held = true;
                    held_id = request.id;
                    run.temp_existed = temp_file_in(dir, destination);
                    kill(pid, signal_number);
                    released_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                } else {
                    answer_continue(listener, request.id);
                }
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.wait_status = status;
            exited = true;
        }
    }
    close(listener);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(err_pipe[0]);
    return run;
}

// ---- the cases -------------------------------------------------------------

class shotmeta_interruption : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        files_ = new std::pair<bytes, bytes>;
        scratch_dir dir;
        const auto made = run_command(
            {"/usr/bin/convert-im6.q16", "-limit", "thread", "1", "-size", "64x64", "xc:gray", "dest.jpg"},
            dir.path());
        if (made.status != 0) {
            return;
        }
        const bytes image = read_file(dir.path() / "dest.jpg");
        // The source: the same image behind an EXIF segment of its own.
        bytes source = test_jpeg::jpeg_builder()
                           .soi()
                           .app1_exif(test_jpeg::tiff_with_make('I', "NIKON CORPORATION"))
                           .data();
        source.insert(source.end(), image.begin() + 2, image.end());
        *files_ = {source, image};
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }

    void SetUp() override { ASSERT_FALSE(files_->first.empty()) << "ImageMagick could not make the JPEGs"; }

    // The destination an uninterrupted run makes.
    static bytes finished_destination() {
        scratch_dir dir;
        write_file(dir.path() / "src.jpg", files_->first);
        write_file(dir.path() / "dest.jpg", files_->second);
        const auto r = run_shotmeta(dir.path(), {"src.jpg", "dest.jpg"});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir.path() / "dest.jpg");
    }

    static std::pair<bytes, bytes> *files_;
};

std::pair<bytes, bytes> *shotmeta_interruption::files_ = nullptr;

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string describe(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(wait_status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(wait_status));
}

TEST_F(shotmeta_interruption, signals_while_the_temporary_file_is_unfinished_or_complete) {
    const bytes finished = finished_destination();
    struct signal_case {
        const char *name;
        int signal_number;
        int hold;            // 1: the temporary file is unfinished; 2: it is complete
        bool sighup_ignored; // started the way nohup starts a program
        bool ends_by_signal;
        bool destination_finished; // else unchanged
    };
    const signal_case cases[] = {
        // Ends by the signal, as any program would, without the unfinished file.
        {"sigint_while_unfinished", SIGINT, 1, false, true, false},
        {"sigterm_while_unfinished", SIGTERM, 1, false, true, false},
        {"sighup_while_unfinished", SIGHUP, 1, false, true, false},
        // An ignored SIGHUP stays ignored: the run goes on to its end.
        {"ignored_sighup_while_unfinished", SIGHUP, 1, true, false, true},
        // While the destination is rewritten the signal waits for the end
        // of the rewrite, so the destination is never left half written.
        {"sigterm_while_rewriting", SIGTERM, 2, false, true, true},
        {"sigint_while_rewriting", SIGINT, 2, false, true, true},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_file(dir.path() / "src.jpg", files_->first);
        write_file(dir.path() / "dest.jpg", files_->second);
        const held_run run = run_holding(dir.path(), {"src.jpg", "dest.jpg"}, c.hold, c.signal_number,
                                         "dest.jpg", c.sighup_ignored);
        if (!run.skip.empty()) {
            GTEST_SKIP() << run.skip;
        }
        ASSERT_TRUE(run.held) << "the run never reached the call to hold; " << describe(run.wait_status);
        EXPECT_TRUE(run.temp_existed) << "no temporary file while the call was held";
        if (c.ends_by_signal) {
            EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == c.signal_number)
                << describe(run.wait_status);
        } else {
            EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0)
                << describe(run.wait_status);
        }
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dest.jpg", "src.jpg"}))
            << "the temporary file must be gone";
        EXPECT_EQ(read_file(dir.path() / "dest.jpg"), c.destination_finished ? finished : files_->second);
    }
}

// Destinations that are no regular file. A FIFO: nothing would ever write
// to it, so opening it to read must not wait for a writer; like a device it
// is no JPEG file. A socket cannot be opened at all: the open message.
TEST_F(shotmeta_interruption, a_destination_that_is_no_regular_file_is_refused_at_once) {
    struct special_case {
        const char *name;
        std::function<bool(const fs::path &)> make; // false: cannot be made here
        std::string expected_err;
    };
    const special_case cases[] = {
        {"fifo", [](const fs::path &p) { return mkfifo(p.c_str(), 0644) == 0; },
         "File 'dest.jpg' is not a JPEG.\n"},
        // A null device of its own (needs root): reads give end of file.
        {"character_device",
         [](const fs::path &p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
         "File 'dest.jpg' is not a JPEG.\n"},
        {"socket",
         [](const fs::path &p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = p.string();
             if (fd < 0 || path.size() >= sizeof address.sun_path) {
                 return false;
             }
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         },
         "Cannot open file 'dest.jpg' for reading.\nError: No such device or address\n"},
    };
    for (const special_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_file(dir.path() / "src.jpg", files_->first);
        if (!c.make(dir.path() / "dest.jpg")) {
            std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
            continue;
        }
        const auto type_before = fs::status(dir.path() / "dest.jpg").type();
        const auto r = run_command(
            {"/usr/bin/timeout", "-s", "KILL", "20", SHOTMETA_PROGRAM_PATH, "src.jpg", "dest.jpg"},
            dir.path());
        EXPECT_EQ(r.status, 2) << "137 means it waited until killed";
        EXPECT_EQ(r.err, c.expected_err);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dest.jpg", "src.jpg"}));
        EXPECT_EQ(fs::status(dir.path() / "dest.jpg").type(), type_before);
    }
}

} // namespace
