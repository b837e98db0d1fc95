// Interpreter threads are independent: four threads each run their own
// REXX program through RexxStart at the same time, two against one server
// and two against another with a different log-on. Each loads the built
// libxferlib.so as any script does, logs on, makes and enters a folder of
// its own, and then, round after round, puts, checks where it is and what
// the server last said, fails on purpose, gets back and compares. One of
// them logs off and on again now and then.
//
// Shared state would show at once: a log-on of one thread would send
// another's files to the wrong server, a shared connection would report
// another thread's folder, a shared error number would leave FTPERRNO set
// after a call that succeeded, a shared reply would name another folder.
// Run under ThreadSanitizer (label "threads") it also shows any data race.
#include "ftpserv.h"
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 4;
constexpr int kRounds = 15;

// ARG(1) host, ARG(2) user, ARG(3) password, ARG(4) thread number,
// ARG(5) rounds, ARG(6) a local file name of this thread's own.
// Answers "ok" or what went wrong.
constexpr const char *kProgram = R"(
parse arg host, user, pass, k, rounds, local
call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'
if FtpLoadFuncs('quiet') <> '0' then return 'load failed'
if FtpSetUser(host, user, pass) <> '1' then return 'set user failed'
dir = 't'k
if FtpMkDir(dir) <> '0' then return 'mkdir:' ftperrno
if FtpChDir(dir) <> '0' then return 'chdir:' ftperrno
do i = 1 to rounds
  data = 'thread' k 'round' i copies(d2c(65 + k), 100 * k + i)
  call stream local, 'c', 'open write replace'
  call charout local, data
  call stream local, 'c', 'close'
  if FtpPut(local, 'f'i) <> '0' then return 'put' i':' ftperrno
  if ftperrno <> '0' then return 'put' i 'left FTPERRNO' ftperrno
  if FtpPwd('where') <> '0' then return 'pwd' i':' ftperrno
  if where <> '/'dir then return 'pwd' i 'is' where 'not /'dir
  reply = FtpReply()
  if left(reply, 4) <> '257 ' | pos('/'dir'"', reply) = 0 then return 'reply' i 'is' reply
  if FtpDelete('missing'i) <> '-1' then return 'delete of a missing file succeeded'
  if ftperrno = '0' then return 'failed delete' i 'left FTPERRNO 0'
  if left(FtpReply(), 1) <> '5' then return 'reply to the failed delete' i 'is' FtpReply()
  call stream local'.back', 'c', 'close'
  if FtpGet(local'.back', 'f'i) <> '0' then return 'get' i':' ftperrno
  if ftperrno <> '0' then return 'get' i 'left FTPERRNO' ftperrno
  back = charin(local'.back', 1, chars(local'.back'))
  call stream local'.back', 'c', 'close'
  if back \== data then return 'round' i 'got back' length(back) 'bytes, not' length(data)
  if k = 3 & i // 5 = 0 then do
    call FtpLogoff
    if FtpSetUser(host, user, pass) <> '1' then return 'set user again failed'
    if FtpChDir(dir) <> '0' then return 'chdir after log-off:' ftperrno
  end
end
call FtpLogoff
return 'ok'
)";

struct Logon {
    std::string host, user, password;
    fs::path root;
};

std::string file_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string expected_data(int k, int round) {
    return "thread " + std::to_string(k) + " round " + std::to_string(round) + " " +
           std::string(static_cast<std::size_t>(100 * k + round), static_cast<char>(65 + k));
}

class xferlib_threads : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            first_ = ftpserv::Server::start(ftpserv::Kind::pyftpd);
        } catch (const ftpserv::Unavailable &e) {
            GTEST_SKIP() << e.what();
        }
        // A different kind where it can run (vsftpd needs root): a
        // different user as well as a different password.
        try {
            second_ = ftpserv::Server::start(ftpserv::Kind::vsftpd);
        } catch (const ftpserv::Unavailable &) {
            second_ = ftpserv::Server::start(ftpserv::Kind::pyftpd);
        }
        char pattern[] = "/tmp/xferlib-threads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        local_ = pattern;
    }
    void TearDown() override {
        if (!local_.empty()) {
            std::error_code ec;
            fs::remove_all(local_, ec);
        }
    }

    std::unique_ptr<ftpserv::Server> first_, second_;
    fs::path local_;
};

TEST_F(xferlib_threads, FourInterpreterThreadsTwoServersNothingShared) {
    ASSERT_NE(first_->user + first_->password, second_->user + second_->password);
    const Logon logons[2] = {{first_->host(), first_->user, first_->password, first_->root},
                             {second_->host(), second_->user, second_->password, second_->root}};

    std::vector<rexx_test::Outcome> outcomes(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            const Logon &logon = logons[k % 2];
            const std::vector<std::string> args = {logon.host,
                                                   logon.user,
                                                   logon.password,
                                                   std::to_string(k),
                                                   std::to_string(kRounds),
                                                   (local_ / ("f" + std::to_string(k))).string()};
            start.arrive_and_wait();
            outcomes[k] = rexx_test::run(kProgram, args, "thread" + std::to_string(k) + ".rexx");
        });
    }
    for (auto &t : threads) {
        t.join();
    }

    for (int k = 0; k < kThreads; ++k) {
        EXPECT_EQ(outcomes[k].start_rc, 0) << "thread " << k;
        EXPECT_EQ(outcomes[k].result, "ok") << "thread " << k;
    }
    // Each thread's files are on its own server, in its own folder, as it
    // last wrote them, and on no other server.
    for (int k = 0; k < kThreads; ++k) {
        const fs::path own = logons[k % 2].root / ("t" + std::to_string(k));
        const fs::path other = logons[(k + 1) % 2].root / ("t" + std::to_string(k));
        EXPECT_FALSE(fs::exists(other)) << "thread " << k << "'s folder on the other server";
        for (int i = 1; i <= kRounds; ++i) {
            EXPECT_EQ(file_text(own / ("f" + std::to_string(i))), expected_data(k, i))
                << "thread " << k << " file f" << i;
        }
    }
}

} // namespace
