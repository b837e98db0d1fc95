// Waits that end when nothing moves: a real server (pyftpdlib, vsftpd) on
// 127.0.0.1 is frozen with SIGSTOP in the middle of a transfer, and the
// call must end within the reply timeout and one second, in either
// direction. The server is thawed again before it is stopped.
#include "ftpserv.h"
#include "remfile.h"
#include "test_util.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using ftpserv::Kind;
using remfile_test::read_file;
using remfile_test::TempDir;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The server's processes: its group (under the `timeout` that leads it,
// which is left running so the server still ends by itself) and vsftpd's
// sessions, which run in sessions of their own, known by the config file.
std::vector<pid_t> server_processes(const ftpserv::Server &srv) {
    const pid_t leader = std::stoi(remfile_test::lines_of(read_file(srv.state / "pid")).at(0));
    const std::string conf = (srv.state / "vsftpd.conf").string();
    std::vector<pid_t> out;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::string stat = read_file(e.path() / "stat");
        // "pid (comm) state ppid pgrp ..."
        const auto close = stat.rfind(')');
        if (close == std::string::npos || pid == leader) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        pid_t pgrp = 0;
        rest >> state >> ppid >> pgrp;
        std::string cmd = read_file(e.path() / "cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (pgrp == leader || cmd == "/usr/sbin/vsftpd " + conf + " ") {
            out.push_back(pid);
        }
    }
    return out;
}

// The state letter of /proc/PID/stat ('T' when stopped); 0 when gone.
char state_of(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// What the kernel holds received and unread on the sockets of `pids`
// (rx_queue of /proc/net/tcp{,6}). While the server is frozen this grows
// only when bytes of ours still arrive: the kernel goes on taking them
// into the server's receive buffer (autotuned up to tcp_rmem's maximum,
// tens of MiB) for as long as its window is open.
std::uint64_t unread_by(const std::vector<pid_t> &pids) {
    std::set<unsigned long> inodes;
    for (const pid_t pid : pids) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string target = fs::read_symlink(it->path(), ec).string();
            if (!ec && target.rfind("socket:[", 0) == 0) {
                inodes.insert(std::stoul(target.substr(8)));
            }
        }
    }
    std::uint64_t total = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
            std::istringstream f(line);
            std::string sl, local, remote, st, queues, timer, retr, uid, tmo;
            unsigned long inode = 0;
            if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> tmo >> inode) ||
                inodes.count(inode) == 0) {
                continue;
            }
            const auto colon = queues.find(':');
            if (colon != std::string::npos) {
                total += std::stoull(queues.substr(colon + 1), nullptr, 16);
            }
        }
    }
    return total;
}

// SIGSTOP to every process of the server; SIGCONT when it goes away.
class Frozen {
  public:
    explicit Frozen(const ftpserv::Server &srv) : pids_(server_processes(srv)) {
        for (const pid_t p : pids_) {
            ::kill(p, SIGSTOP);
        }
    }
    ~Frozen() {
        for (const pid_t p : pids_) {
            ::kill(p, SIGCONT);
        }
    }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;
    std::size_t count() const { return pids_.size(); }
    const std::vector<pid_t> &pids() const { return pids_; }

  private:
    std::vector<pid_t> pids_;
};

class Stall : public ::testing::TestWithParam<std::tuple<Kind, int>> {
  protected:
    static constexpr int timeout_s = 2;

    void SetUp() override {
        ftplogoff();
        setenv("REMFILE_REPLY_TIMEOUT", std::to_string(timeout_s).c_str(), 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "5", 1);
        ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, std::get<1>(GetParam())), 0);
        try {
            srv_ = ftpserv::Server::start(std::get<0>(GetParam()), {.seconds = 60});
        } catch (const ftpserv::Unavailable &e) {
            skip_ = e.what();
            return;
        }
        host_ = srv_->host();
    }
    void TearDown() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
    }

    // Runs `call` in the background, freezes the server once `started`
    // says the transfer is under way, and checks that the call fails
    // within the timeout and a second after that.
    void check_ends_in_time(const std::function<int()> &call, const std::function<bool()> &started) {
        auto result = std::async(std::launch::async, [&] {
            const int rc = call();
            return std::make_pair(rc, ftperrno);
        });
        const auto give_up = clock_type::now() + std::chrono::seconds(20);
        while (!started() && clock_type::now() < give_up &&
               result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        ASSERT_NE(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
            << "the transfer ended before the server could be frozen";
        std::optional<Frozen> frozen;
        frozen.emplace(*srv_);
        ASSERT_GT(frozen->count(), 0u);
        // SIGSTOP takes effect when a process next leaves the kernel: wait
        // until all of them have stopped, and make sure none was missed.
        const auto stop_by = clock_type::now() + std::chrono::seconds(timeout_s);
        for (const pid_t pid : frozen->pids()) {
            while (state_of(pid) != 'T' && state_of(pid) != 0 && clock_type::now() < stop_by) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(state_of(pid) == 'T' || state_of(pid) == 0)
                << "server process " << pid << " did not stop: state " << state_of(pid);
        }
        for (const pid_t pid : server_processes(*srv_)) {
            ASSERT_NE(std::find(frozen->pids().begin(), frozen->pids().end(), pid), frozen->pids().end())
                << "server process " << pid << " was not frozen";
        }
        const auto t0 = clock_type::now();
        // "Nothing moved for the timeout" counts from the last byte the
        // frozen server's kernel took, not from the freeze: the call must
        // end within the timeout and a second after that. It may never take
        // longer than `limit` after the freeze.
        const auto limit = std::chrono::seconds(30);
        const auto grace = std::chrono::seconds(timeout_s + 1);
        std::uint64_t unread = unread_by(frozen->pids());
        const std::uint64_t unread_at_freeze = unread;
        auto last_move = t0;
        bool ended = false;
        for (;;) {
            ended = result.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
            const auto now = clock_type::now();
            if (ended || now - last_move > grace || now - t0 > limit) {
                break;
            }
            const std::uint64_t u = unread_by(frozen->pids());
            if (u != unread) {
                unread = u;
                last_move = now;
            }
        }
        const auto now = clock_type::now();
        const auto took = std::chrono::duration<double>(now - t0).count();
        const auto quiet = std::chrono::duration<double>(now - last_move).count();
        const auto moving = std::chrono::duration<double>(last_move - t0).count();
        frozen.reset(); // thaw, so a late call ends too
        const auto [rc, err] = result.get();
        EXPECT_TRUE(ended && now - last_move <= grace)
            << "the call took " << took << " s after the freeze, " << quiet
            << " s after the server's kernel last took bytes of ours (" << (unread - unread_at_freeze)
            << " bytes, until " << moving << " s after the freeze); the timeout is " << timeout_s << " s";
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, FTPFAILURE);
    }

    const char *h() const { return host_.c_str(); }
    const char *u() const { return srv_->user.c_str(); }
    const char *p() const { return srv_->password.c_str(); }

    std::unique_ptr<ftpserv::Server> srv_;
    std::string host_;
    std::string skip_;
    TempDir local_;
};

// A sparse file larger than a loopback transfer moves in the time the test
// needs to freeze the server. Uploads are kept to 1 GiB: should the call
// not end, the thawed server writes what it gets to disk.
void make_sparse(const fs::path &p, unsigned gib) {
    std::ofstream(p).close();
    fs::resize_file(p, std::uintmax_t{gib} << 30);
}

TEST_P(Stall, UploadToAFrozenServerEndsAtTheTimeout) {
    if (!srv_) {
        GTEST_SKIP() << skip_;
    }
    make_sparse(local_.file("big"), 1);
    const fs::path stored = srv_->root / "big";
    check_ends_in_time(
        [&] { return ftpput(h(), u(), p(), "", local_.file("big").c_str(), "big", FTP_TYPE_BINARY); },
        [&] {
            std::error_code ec;
            return fs::file_size(stored, ec) > 0 && !ec;
        });
}

TEST_P(Stall, DownloadFromAFrozenServerEndsAtTheTimeout) {
    if (!srv_) {
        GTEST_SKIP() << skip_;
    }
    make_sparse(srv_->root / "big", 64);
    // The bytes go nowhere; the start shows as a moment's head start.
    const auto begun = clock_type::now();
    check_ends_in_time(
        [&] { return ftpget(h(), u(), p(), "", "/dev/null", "big", "w", FTP_TYPE_BINARY); },
        [&] { return clock_type::now() - begun > std::chrono::milliseconds(500); });
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<Kind, int>> &info) {
    return std::string(std::get<0>(info.param) == Kind::pyftpd ? "pyftpd" : "vsftpd") +
           (std::get<1>(info.param) ? "_active" : "_passive");
}

INSTANTIATE_TEST_SUITE_P(remfile, Stall,
                         ::testing::Combine(::testing::Values(Kind::pyftpd, Kind::vsftpd),
                                            ::testing::Values(0, 1)),
                         param_name);

} // namespace
