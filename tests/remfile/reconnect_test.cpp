// A reconnection keeps the place: real servers (pyftpdlib, vsftpd) on
// 127.0.0.1 end the cached session behind the client's back, by their own
// idle timeout or by a restart on the same port, and the next call must
// touch the file in the folder the caller had moved to, or fail. Which
// file was touched is read from the served root itself.
#include "ftpserv.h"
#include "remfile.h"
#include "test_util.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using ftpserv::Kind;
using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;

namespace fs = std::filesystem;

// A victim in the log-in folder and one of the same name in T/sub.
void plant_victims(const fs::path &root) {
    fs::create_directories(root / "T" / "sub");
    write_file(root / "V", "top");
    write_file(root / "T" / "sub" / "V", "deep");
}

class Reconnect : public ::testing::TestWithParam<std::tuple<Kind, int>> {
  protected:
    void SetUp() override {
        ftplogoff();
        setenv("REMFILE_REPLY_TIMEOUT", "20", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "10", 1);
        ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, std::get<1>(GetParam())), 0);
    }
    void TearDown() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
    }

    // Starts a server of this test's kind; false (with the reason kept)
    // when it cannot run here.
    bool start(ftpserv::Options o) {
        try {
            srv_ = ftpserv::Server::start(std::get<0>(GetParam()), o);
        } catch (const ftpserv::Unavailable &e) {
            skip_ = e.what();
            return false;
        }
        host_ = srv_->host();
        // The planted files belong to the server's user, as uploads would.
        struct stat st {};
        if (::stat(srv_->root.c_str(), &st) == 0) {
            owner_ = st.st_uid;
            group_ = st.st_gid;
        }
        return true;
    }
    void plant() {
        plant_victims(srv_->root);
        for (const auto &e : fs::recursive_directory_iterator(srv_->root)) {
            (void)::lchown(e.path().c_str(), owner_, group_);
        }
    }

    const char *h() const { return host_.c_str(); }
    const char *u() const { return srv_->user.c_str(); }
    const char *p() const { return srv_->password.c_str(); }
    std::string pwd() const {
        char dir[200] = "";
        return ftppwd(h(), u(), p(), "", dir, sizeof dir) == 0 ? dir : "(failed)";
    }

    std::unique_ptr<ftpserv::Server> srv_;
    std::string host_;
    std::string skip_;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    TempDir local_;
};

TEST_P(Reconnect, AfterTheServersIdleTimeoutCommandsLandInTheSameFolder) {
    if (!start({.seconds = 60, .idle_seconds = 2})) {
        GTEST_SKIP() << skip_;
    }
    plant();
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "T/sub"), 0) << ftperrno;
    // Past the idle timeout the server has said "421" and hung up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "V"), 0) << ftperrno;
    EXPECT_FALSE(fs::exists(srv_->root / "T" / "sub" / "V"));
    EXPECT_EQ(read_file(srv_->root / "V"), "top");
    EXPECT_EQ(pwd(), "/T/sub");

    // Once more with an upload, in ASCII: the new connection is set to the
    // type too (vsftpd stores the CR LF of the wire, so the type shows).
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    write_file(local_.file("up"), "a\nb\n");
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("up").c_str(), "up", FTP_TYPE_ASCII), 0) << ftperrno;
    EXPECT_FALSE(fs::exists(srv_->root / "up"));
    ASSERT_TRUE(fs::exists(srv_->root / "T" / "sub" / "up"));
    if (std::get<0>(GetParam()) == Kind::vsftpd) {
        EXPECT_EQ(read_file(srv_->root / "T" / "sub" / "up"), "a\r\nb\r\n");
    }
    // A relative change after the reconnection starts from the right place.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(ftpcd(h(), u(), p(), "", ".."), 0) << ftperrno;
    EXPECT_EQ(pwd(), "/T");
}

TEST_P(Reconnect, AfterARestartCommandsLandInTheSameFolderOrFail) {
    if (!start({.seconds = 60})) {
        GTEST_SKIP() << skip_;
    }
    ASSERT_EQ(ftpmkd(h(), u(), p(), "", "T"), 0) << ftperrno;
    ASSERT_EQ(ftpmkd(h(), u(), p(), "", "T/sub"), 0) << ftperrno;
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "T"), 0) << ftperrno;
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "sub"), 0) << ftperrno;
    const int port = srv_->port;
    // The same log-on for the server that comes back.
    const std::string password_file = local_.file("password");
    write_file(password_file, srv_->password + "\n");

    // The same server comes back on the same port (with a fresh root that
    // has the same folders).
    const auto restart = [&] {
        srv_.reset();
        // The port may be taken for a moment by someone else's test.
        for (int i = 0; i < 20; ++i) {
            try {
                srv_ = ftpserv::Server::start(std::get<0>(GetParam()), {.seconds = 60, .port = port, .password_file = password_file});
                return;
            } catch (const std::runtime_error &) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        FAIL() << "the server did not come back on port " << port;
    };
    restart();
    ASSERT_TRUE(srv_);
    plant();
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "V"), 0) << ftperrno;
    EXPECT_FALSE(fs::exists(srv_->root / "T" / "sub" / "V"));
    EXPECT_EQ(read_file(srv_->root / "V"), "top");

    // Back without the folder: the call fails and the log-in folder's file
    // of the same name stays.
    restart();
    ASSERT_TRUE(srv_);
    write_file(srv_->root / "V", "top");
    (void)::lchown((srv_->root / "V").c_str(), owner_, group_);
    EXPECT_EQ(ftpdelete(h(), u(), p(), "", "V"), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(srv_->root / "V"), "top");
    // An absolute change of folder is the way out.
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "/"), 0) << ftperrno;
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "V"), 0) << ftperrno;
    EXPECT_FALSE(fs::exists(srv_->root / "V"));
}

TEST_P(Reconnect, FailedAbsoluteChangeAfterAReconnectionChangesNothing) {
    if (!start({.seconds = 60, .idle_seconds = 2})) {
        GTEST_SKIP() << skip_;
    }
    plant();
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "T/sub"), 0) << ftperrno;
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // The session has gone; the change is tried on a new connection.
    EXPECT_EQ(ftpcd(h(), u(), p(), "", "/no-such-folder"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // The next commands run in T/sub, never in the log-in folder.
    const std::string got = local_.file("got");
    ASSERT_EQ(ftpget(h(), u(), p(), "", got.c_str(), "V", "w", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_EQ(read_file(got), "deep");
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "V"), 0) << ftperrno;
    EXPECT_FALSE(fs::exists(srv_->root / "T" / "sub" / "V"));
    EXPECT_EQ(read_file(srv_->root / "V"), "top");
    EXPECT_EQ(pwd(), "/T/sub");
}

TEST_P(Reconnect, FolderThatCannotBeReachedStaysLockedUntilAnAbsoluteChangeSucceeds) {
    if (!start({.seconds = 60, .idle_seconds = 2})) {
        GTEST_SKIP() << skip_;
    }
    plant();
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "T/sub"), 0) << ftperrno;
    fs::remove_all(srv_->root / "T" / "sub");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(ftpcd(h(), u(), p(), "", "/no-such-folder"), -1);
    // A failed absolute change lifts nothing: the folder cannot be
    // reached, so every command that needs it fails.
    const std::string got = local_.file("got");
    EXPECT_EQ(ftpget(h(), u(), p(), "", got.c_str(), "V", "w", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(ftpdelete(h(), u(), p(), "", "V"), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(srv_->root / "V"), "top");
    // A successful absolute change is the way out.
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "/"), 0) << ftperrno;
    ASSERT_EQ(ftpget(h(), u(), p(), "", got.c_str(), "V", "w", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_EQ(read_file(got), "top");
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<Kind, int>> &info) {
    return std::string(std::get<0>(info.param) == Kind::pyftpd ? "pyftpd" : "vsftpd") +
           (std::get<1>(info.param) ? "_active" : "_passive");
}

INSTANTIATE_TEST_SUITE_P(remfile, Reconnect,
                         ::testing::Combine(::testing::Values(Kind::pyftpd, Kind::vsftpd),
                                            ::testing::Values(0, 1)),
                         param_name);

} // namespace
