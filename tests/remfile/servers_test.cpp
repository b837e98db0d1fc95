// remfile against real servers: pyftpdlib and vsftpd, each started on
// 127.0.0.1 with a fresh root for every test (ctest runs each case in its
// own process), through the shared ftpserv fixture. What the server stored
// is read straight from its root folder.
#include "ftpserv.h"
#include "remfile.h"
#include "control.h"
#include "test_util.h"

#include "operations.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace {

using ftpserv::Kind;
using remfile_test::all_bytes;
using remfile_test::lines_of;
using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;

std::string kind_name(Kind k) {
    return k == Kind::pyftpd ? "pyftpd" : "vsftpd";
}

// One server per test; log-on strings ready for the entries.
class Servers : public ::testing::TestWithParam<std::tuple<Kind, int>> {
  protected:
    void SetUp() override {
        setenv("REMFILE_REPLY_TIMEOUT", "20", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "10", 1);
        srv_ = start(std::get<0>(GetParam()));
        if (srv_) {
            host_ = srv_->host();
            ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, std::get<1>(GetParam())), 0);
        }
    }
    void TearDown() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
    }

    std::unique_ptr<ftpserv::Server> start(Kind k, bool promiscuous = false) {
        try {
            return ftpserv::Server::start(k, {.seconds = 90, .promiscuous = promiscuous});
        } catch (const ftpserv::Unavailable &e) {
            skip_reason_ = e.what();
            return nullptr;
        }
    }

    bool pyftpd() const { return std::get<0>(GetParam()) == Kind::pyftpd; }
    const char *h() const { return host_.c_str(); }
    const char *u() const { return srv_->user.c_str(); }
    const char *p() const { return srv_->password.c_str(); }

    std::unique_ptr<ftpserv::Server> srv_;
    std::string host_;
    std::string skip_reason_;
    TempDir local_;
};

// Skips the test when its server cannot run on this machine.
#define REQUIRE_SERVER()                                                                                     \
    do {                                                                                                     \
        if (!srv_) {                                                                                         \
            GTEST_SKIP() << skip_reason_;                                                                    \
        }                                                                                                    \
    } while (0)

TEST_P(Servers, BinaryRoundTripKeepsEveryByte) {
    REQUIRE_SERVER();
    const std::string data = all_bytes();
    write_file(local_.file("src.bin"), data);
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("src.bin").c_str(), "stored.bin", FTP_TYPE_BINARY), 0)
        << ftperrno;
    EXPECT_EQ(read_file(srv_->root / "stored.bin"), data);
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("back.bin").c_str(), "stored.bin", "w", FTP_TYPE_BINARY),
              0)
        << ftperrno;
    EXPECT_EQ(read_file(local_.file("back.bin")), data);
}

TEST_P(Servers, AsciiConvertsLineEndsBothWays) {
    REQUIRE_SERVER();
    // Up: every local LF goes out as CR LF. pyftpdlib turns CR LF back
    // into LF when it stores; vsftpd stores the wire bytes.
    write_file(local_.file("up.txt"), "a\nb\r\nc\rd");
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("up.txt").c_str(), "up.txt", FTP_TYPE_ASCII), 0)
        << ftperrno;
    EXPECT_EQ(read_file(srv_->root / "up.txt"), pyftpd() ? "a\nb\r\nc\rd" : "a\r\nb\r\r\nc\rd");

    // Down: pyftpdlib sends bare LF as CR LF, vsftpd sends the file as it
    // is; either way CR LF arrives as LF and a lone CR stays.
    write_file(srv_->root / "down.txt", "x\r\ny\nz\r");
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("down.txt").c_str(), "down.txt", "w", FTP_TYPE_ASCII), 0)
        << ftperrno;
    EXPECT_EQ(read_file(local_.file("down.txt")), "x\ny\nz\r");
}

TEST_P(Servers, GetReplacesOrAppendsAndKeepsTheFileOnRefusal) {
    REQUIRE_SERVER();
    write_file(srv_->root / "r.txt", "remote");
    write_file(local_.file("l.txt"), "old content that is longer");
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("l.txt").c_str(), "r.txt", "w", FTP_TYPE_BINARY), 0);
    EXPECT_EQ(read_file(local_.file("l.txt")), "remote");
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("l.txt").c_str(), "r.txt", "a", FTP_TYPE_BINARY), 0);
    EXPECT_EQ(read_file(local_.file("l.txt")), "remoteremote");

    // A missing remote file: refused, and the local file is untouched.
    EXPECT_EQ(ftpget(h(), u(), p(), "", local_.file("l.txt").c_str(), "missing", "w", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_EQ(read_file(local_.file("l.txt")), "remoteremote");
    EXPECT_EQ(ftpget(h(), u(), p(), "", local_.file("new.txt").c_str(), "missing", "w", FTP_TYPE_BINARY), -1);
    EXPECT_FALSE(std::filesystem::exists(local_.file("new.txt")));
}

TEST_P(Servers, AppendAndPutUnique) {
    REQUIRE_SERVER();
    write_file(local_.file("one"), "one,");
    write_file(local_.file("two"), "two");
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("one").c_str(), "log", FTP_TYPE_BINARY), 0);
    ASSERT_EQ(ftpappend(h(), u(), p(), "", local_.file("two").c_str(), "log", FTP_TYPE_BINARY), 0)
        << ftperrno;
    EXPECT_EQ(read_file(srv_->root / "log"), "one,two");

    // Two uploads under the same name hint end up in two new files of
    // the server's own naming, one with each content.
    const auto names = [this] {
        std::set<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(srv_->root)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    };
    const std::set<std::string> before = names();
    ASSERT_EQ(ftpputunique(h(), u(), p(), "", local_.file("one").c_str(), "u", FTP_TYPE_BINARY), 0)
        << ftperrno;
    ASSERT_EQ(ftpputunique(h(), u(), p(), "", local_.file("two").c_str(), "u", FTP_TYPE_BINARY), 0)
        << ftperrno;
    std::multiset<std::string> contents;
    for (const std::string &name : names()) {
        if (before.count(name) == 0) {
            contents.insert(read_file(srv_->root / name));
        }
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"one,", "two"}));
}

TEST_P(Servers, RenameAndDelete) {
    REQUIRE_SERVER();
    write_file(srv_->root / "a", "A");
    ASSERT_EQ(ftprename(h(), u(), p(), "", "a", "b"), 0) << ftperrno;
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "a"));
    EXPECT_EQ(read_file(srv_->root / "b"), "A");
    EXPECT_EQ(ftprename(h(), u(), p(), "", "a", "c"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "b"), 0) << ftperrno;
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "b"));
    EXPECT_EQ(ftpdelete(h(), u(), p(), "", "b"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
}

TEST_P(Servers, DirectoriesAndPwdAfterCd) {
    REQUIRE_SERVER();
    char dir[200] = "junk";
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/");
    ASSERT_EQ(ftpmkd(h(), u(), p(), "", "sub"), 0) << ftperrno;
    EXPECT_TRUE(std::filesystem::is_directory(srv_->root / "sub"));
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "sub"), 0) << ftperrno;
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/sub");
    // The working directory lasts as long as the session: the put lands in sub.
    write_file(local_.file("f"), "in sub");
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("f").c_str(), "f", FTP_TYPE_BINARY), 0);
    EXPECT_EQ(read_file(srv_->root / "sub" / "f"), "in sub");
    EXPECT_EQ(ftpcd(h(), u(), p(), "", "nowhere"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    ASSERT_EQ(ftpcd(h(), u(), p(), "", ".."), 0);
    EXPECT_EQ(ftprmd(h(), u(), p(), "", "sub"), -1); // not empty
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "sub/f"), 0);
    ASSERT_EQ(ftprmd(h(), u(), p(), "", "sub"), 0) << ftperrno;
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "sub"));
    // A null name is refused before sending.
    EXPECT_EQ(ftpcd(h(), u(), p(), "", nullptr), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
}

TEST_P(Servers, ListingsGoToLocalFiles) {
    REQUIRE_SERVER();
    write_file(srv_->root / "alpha.txt", "1");
    write_file(srv_->root / "beta.txt", "22");
    const std::string names = local_.file("names");
    ASSERT_EQ(ftpls(h(), u(), p(), "", names.c_str(), nullptr), 0) << ftperrno;
    auto got = lines_of(read_file(names));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"alpha.txt", "beta.txt"}));
    EXPECT_EQ(read_file(names).find('\r'), std::string::npos);

    ASSERT_EQ(ftpls(h(), u(), p(), "", names.c_str(), "beta.txt"), 0) << ftperrno;
    EXPECT_EQ(lines_of(read_file(names)), std::vector<std::string>{"beta.txt"});

    const std::string longer = local_.file("long");
    ASSERT_EQ(ftpdir(h(), u(), p(), "", longer.c_str(), nullptr), 0) << ftperrno;
    const auto rows = lines_of(read_file(longer));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &r : rows) {
        EXPECT_TRUE(r.ends_with("alpha.txt") || r.ends_with("beta.txt")) << r;
        EXPECT_EQ(r.front(), '-') << r; // ls -l style: a plain file
    }

    // A missing name: servers answer 450/550 or an empty listing.
    const std::string none = local_.file("none");
    const int rc = ftpls(h(), u(), p(), "", none.c_str(), "nothing-here");
    if (rc == 0) {
        EXPECT_EQ(read_file(none), "");
    } else {
        EXPECT_EQ(ftperrno, FTPCOMMAND);
    }
}

TEST_P(Servers, QuoteSiteAndSyst) {
    REQUIRE_SERVER();
    char reply[200];
    ASSERT_EQ(ftpquotereply(h(), u(), p(), "", "NOOP", reply, sizeof reply), 0);
    EXPECT_EQ(std::string(reply).substr(0, 4), "200 ");
    EXPECT_EQ(ftpquotereply(h(), u(), p(), "", "XYZZY", reply, sizeof reply), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_EQ(reply[0], '5') << reply;
    EXPECT_EQ(ftpquote(h(), u(), p(), "", "NOOP"), 0);
    // A reply cut to the buffer still ends in NUL.
    ASSERT_EQ(ftpquotereply(h(), u(), p(), "", "NOOP", reply, 5), 0);
    EXPECT_STREQ(reply, "200 ");

    // SITE HELP exists on both; a made-up SITE command does not.
    EXPECT_EQ(ftpsite(h(), u(), p(), "", "HELP"), 0) << ftperrno;
    EXPECT_EQ(ftpsite(h(), u(), p(), "", "NO-SUCH-THING"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);

    char sys[200] = "junk";
    ASSERT_EQ(ftpsys(h(), u(), p(), "", sys, sizeof sys), 0);
    EXPECT_STREQ(sys, "UNIX Type: L8");
}

TEST_P(Servers, LogoffAndReconnection) {
    REQUIRE_SERVER();
    char dir[200];
    ASSERT_EQ(ftpmkd(h(), u(), p(), "", "d"), 0);
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "d"), 0);
    ftplogoff();
    // A new session starts in the root again.
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/");
    // The server ends the session behind our back: the next call notices,
    // logs in afresh and is back in the folder it had moved to.
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "d"), 0);
    ASSERT_EQ(ftpquote(h(), u(), p(), "", "QUIT"), 0);
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/d");
}

TEST_P(Servers, LoginIsCheckedForEveryChangeOfLogon) {
    REQUIRE_SERVER();
    char dir[200];
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    // Same host and user with a wrong password must not ride on the open
    // session.
    const std::string wrong = srv_->password + "x";
    EXPECT_EQ(ftppwd(h(), u(), wrong.c_str(), "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPLOGIN);
    EXPECT_EQ(ftppwd(h(), "nobody-here", p(), "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPLOGIN);
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0) << ftperrno;
}

TEST_P(Servers, LocalFileAndArgumentErrorsSendNothing) {
    REQUIRE_SERVER();
    EXPECT_EQ(ftpput(h(), u(), p(), "", local_.file("missing").c_str(), "x", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPLOCALFILE);
    write_file(srv_->root / "r", "r");
    EXPECT_EQ(ftpget(h(), u(), p(), "", (local_.path() / "no" / "dir").c_str(), "r", "w", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPLOCALFILE);
    write_file(local_.file("l"), "l");
    EXPECT_EQ(ftpput(h(), u(), p(), "", local_.file("l").c_str(), "x", 2), -1);
    EXPECT_EQ(ftperrno, FTPNOXLATETBL);
    EXPECT_EQ(ftpdelete(h(), u(), p(), "", "r\r\nDELE l"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_TRUE(std::filesystem::exists(srv_->root / "r"));
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "x"));
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<Kind, int>> &info) {
    return kind_name(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_active" : "_passive");
}

INSTANTIATE_TEST_SUITE_P(remfile, Servers,
                         ::testing::Combine(::testing::Values(Kind::pyftpd, Kind::vsftpd),
                                            ::testing::Values(0, 1)),
                         param_name);

// Server-to-server copies between two instances, of each kind and mixed.
class Proxy : public Servers {};

TEST_P(Proxy, CopiesBetweenTwoServers) {
    REQUIRE_SERVER();
    auto other = start(std::get<0>(GetParam()) == Kind::pyftpd ? Kind::vsftpd : Kind::pyftpd);
    if (!other) {
        GTEST_SKIP() << skip_reason_;
    }
    const std::string data = all_bytes();
    write_file(srv_->root / "source.bin", data);
    const std::string oh = other->host();
    // Copy from srv_ (second) to other (first).
    ASSERT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                       nullptr, "copy.bin", "source.bin", FTP_TYPE_BINARY),
              0)
        << ftperrno;
    EXPECT_EQ(read_file(other->root / "copy.bin"), data);

    // A missing source: the sending server refuses.
    EXPECT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                       nullptr, "copy2.bin", "missing.bin", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPPROXYTHIRD);

    // The receiving server cannot be logged on to: no primary connection.
    EXPECT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), "wrong", nullptr, h(), u(), p(), nullptr, "copy3.bin",
                       "source.bin", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPNOPRIMARY);
}

TEST_P(Proxy, CopiesBetweenTwoInstancesOfOneKind) {
    REQUIRE_SERVER();
    auto other = start(std::get<0>(GetParam()));
    ASSERT_TRUE(other);
    write_file(srv_->root / "s.txt", "line 1\nline 2\n");
    const std::string oh = other->host();
    ASSERT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(), "",
                       "c.txt", "s.txt", FTP_TYPE_ASCII),
              0)
        << ftperrno;
    // Server to server the bytes pass untouched or through both servers'
    // own conversions, which cancel out for LF-only text.
    EXPECT_EQ(read_file(other->root / "c.txt"), "line 1\nline 2\n");
}

TEST_P(Proxy, MissingSourceEndsTheCopyAtOnce) {
    // A passive vsftpd receiving the copy says nothing to STOR until a data
    // connection comes, which a sender that refuses RETR never opens: the
    // refusal must end the copy without waiting out the reply timeout (20 s
    // here), into a server of either kind.
    REQUIRE_SERVER();
    for (const Kind receiver : {Kind::pyftpd, Kind::vsftpd}) {
        auto other = start(receiver);
        if (!other) {
            continue;
        }
        const std::string oh = other->host();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                           nullptr, "copy.bin", "missing.bin", FTP_TYPE_BINARY),
                  -1)
            << kind_name(receiver);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(ftperrno, FTPPROXYTHIRD) << kind_name(receiver);
        EXPECT_LT(took, std::chrono::seconds(10)) << kind_name(receiver);
        // Both servers take the next copy (under another name: the
        // receiving vsftpd's abandoned session, still waiting in accept(),
        // keeps its lock on the first one until its own timeout).
        write_file(srv_->root / "there.bin", "here");
        ASSERT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                           nullptr, "copy2.bin", "there.bin", FTP_TYPE_BINARY),
                  0)
            << kind_name(receiver) << ": " << ftperrno;
        EXPECT_EQ(read_file(other->root / "copy2.bin"), "here");
    }
}

TEST_P(Proxy, MissingSourceLeavesTheDestinationAsItWas) {
    // The receiving server would empty file1 as soon as it got STOR.
    REQUIRE_SERVER();
    for (const Kind receiver : {Kind::pyftpd, Kind::vsftpd}) {
        auto other = start(receiver);
        if (!other) {
            continue;
        }
        write_file(other->root / "file1", "precious");
        std::filesystem::create_directories(srv_->root / "a-folder");
        const std::string oh = other->host();
        for (const char *source : {"missing.bin", "a-folder"}) {
            EXPECT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                               nullptr, "file1", source, FTP_TYPE_BINARY),
                      -1)
                << kind_name(receiver) << " " << source;
            EXPECT_EQ(ftperrno, FTPPROXYTHIRD) << kind_name(receiver) << " " << source;
            EXPECT_EQ(read_file(other->root / "file1"), "precious") << kind_name(receiver) << " " << source;
        }
    }
}

TEST_P(Proxy, SourceNameTooLongLeavesTheDestinationAsItWas) {
    // The RETR line is checked with the STOR line before either is sent: a
    // STOR that went out first would have emptied the destination file.
    REQUIRE_SERVER();
    for (const Kind receiver : {Kind::pyftpd, Kind::vsftpd}) {
        auto other = start(receiver);
        if (!other) {
            continue;
        }
        write_file(other->root / "file1", "precious");
        const std::string oh = other->host();
        const std::string long_name(remfile::max_command_line, 'n');
        EXPECT_EQ(ftpproxy(oh.c_str(), other->user.c_str(), other->password.c_str(), nullptr, h(), u(), p(),
                           nullptr, "file1", long_name.c_str(), FTP_TYPE_BINARY),
                  -1)
            << kind_name(receiver);
        EXPECT_EQ(ftperrno, FTPCOMMAND) << kind_name(receiver);
        EXPECT_EQ(read_file(other->root / "file1"), "precious") << kind_name(receiver);
    }
}

INSTANTIATE_TEST_SUITE_P(remfile, Proxy,
                         ::testing::Combine(::testing::Values(Kind::pyftpd, Kind::vsftpd),
                                            ::testing::Values(0)),
                         param_name);

} // namespace
