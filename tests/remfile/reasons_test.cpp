// Every failure says why: ftperrortext() gives the reason of the thread's
// last failed call, ftplastreply() the reply that caused it (never the QUIT
// the library sent by itself to tidy up, never a 1xx that came before a
// lost connection), and REMFILE_TRACE=1 prints the reason. Against a
// scripted server that refuses or dies where the case needs it.
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using remfile_test::Peer;
using remfile_test::ScriptedServer;
using remfile_test::TempDir;

// Asks for the length first, with no buffer, then fetches the text into n + 1 bytes, the extra one
// for the closing NUL, which resize() drops again. Reading must not use the reason up, so the
// second call has to return the same length.
std::string reason() {
    const int n = ftperrortext(nullptr, 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    EXPECT_EQ(ftperrortext(text.data(), n + 1), n);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Meant for the short replies of these scripts. With no reply to report the buffer must come back
// as an empty string, which several cases below ask for.
std::string last_reply() {
    char buf[1000];
    ftplastreply(buf, sizeof buf);
    return buf;
}

// A loopback port with nobody listening: bound, never listened on, closed.
int closed_port() {
    // sin_port stays 0 from the braces, so bind() lets the kernel pick a free port and
    // getsockname() reads back which one it was.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(s);
        // Falls back to port 1, where normally nothing listens.
        return 1;
    }
    ::close(s);
    // The kernel keeps the port in network byte order, while the tests print it as a plain number
    // in host strings and expected messages.
    return ntohs(a.sin_port);
}

// The library keeps a session open between calls, so each test logs off before and after, lest it
// talk to the server of another test.
class remfile_Reasons : public ::testing::Test {
  protected:
    void SetUp() override {
        ftplogoff();
        // Short limits, so that a server gone silent fails the test soon instead of holding it up.
        setenv("REMFILE_REPLY_TIMEOUT", "2", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "2", 1);
        // A value set in the shell that runs the tests must not decide what they print.
        unsetenv("REMFILE_TRACE");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the trace switch set by one test would
        // otherwise stay on for the next.
        unsetenv("REMFILE_TRACE");
        ftplogoff();
    }
    TempDir local_;
};

// Refuses the password, then answers QUIT with 221. That later reply is the point: the test still
// wants to read 530 as the last reply.
ScriptedServer::Script refused_logon() {
    return [](Peer &p) {
        p.reply("220 ready");
        if (p.expect("USER")) {
            p.reply("331 password please");
        }
        if (p.expect("PASS")) {
            p.reply("530 Login incorrect.");
        }
        if (p.expect("QUIT")) {
            p.reply("221 Goodbye.");
        }
        p.wait_for_close(2000);
    };
}

// 125, part of the file, and the server is gone without a final reply.
ScriptedServer::Script dies_mid_download() {
    return [](Peer &p) {
        p.login();
        if (!p.expect("TYPE I")) {
            return;
        }
        p.reply("200 binary");
        if (!p.expect("EPSV")) {
            return;
        }
        // listen_data() runs while this text is being built, so the port is already open when the
        // client learns its number.
        p.reply("229 Entering Extended Passive Mode (|||" + std::to_string(p.listen_data()) + "|)");
        if (!p.expect("RETR")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("125 Data connection already open; transfer starting.");
        // Part of the file arrives first, so the failure falls in the receiving of data and not in
        // the opening of the transfer.
        remfile_test::send_all_fd(d, std::string(5000, 'x'));
        remfile_test::close_fd(d, true);
        // No 226 or 4xx is sent before the control connection goes, so the 125 is the last thing
        // the client heard. It did not cause the failure, and the case expects an empty last
        // reply.
        p.hang_up(true);
    };
}

// Goes on to answer PWD after the refused DELE, because the test makes a second call on the same
// session.
ScriptedServer::Script refuses_delete() {
    return [](Peer &p) {
        p.login();
        if (p.expect("DELE")) {
            p.reply("550 no-such: No such file or directory.");
        }
        if (p.expect("PWD")) {
            p.reply("257 \"/\" is the current directory");
        }
        p.wait_for_close(2000);
    };
}

// Runs each kind of failure in turn and compares return value, error code, reason and last reply.
TEST_F(remfile_Reasons, EachFailureKeepsItsReasonAndTheReplyThatCausedIt) {
    const int port = closed_port();
    const std::string missing = local_.file("a.txt");
    struct Case {
        const char *name;
        ScriptedServer::Script script; // null: no server at all
        // Besides being the expected ftperrno, this picks which library call the loop makes.
        int code;
        std::string want_reason; // the whole text, or its start when it ends with "*"
        std::string want_reply;
    };
    // The missing local file is tried against the closed port, yet must be reported as a local
    // error: the file is opened before a connection is tried. The download case fixes only the
    // start of its reason, since what follows depends on how the loss of the connection shows
    // itself.
    const Case cases[] = {
        {"connection refused", nullptr, FTPCONNECT,
         "cannot connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused", ""},
        {"missing local file", nullptr, FTPLOCALFILE,
         "cannot open local file '" + missing + "': No such file or directory", ""},
        {"refused log-on", refused_logon(), FTPLOGIN, "log-on refused: 530 Login incorrect.",
         "530 Login incorrect."},
        {"server gone mid-download", dies_mid_download(), FTPABORT, "receiving data: *", ""},
        {"refused command", refuses_delete(), FTPCOMMAND,
         "DELE refused: 550 no-such: No such file or directory.", "550 no-such: No such file or directory."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the session of the case before, whose server is already destroyed.
        ftplogoff();
        std::unique_ptr<ScriptedServer> s;
        std::string host = "127.0.0.1:" + std::to_string(port);
        // An empty std::function means no server, so the host stays on the closed port.
        if (c.script) {
            s = std::make_unique<ScriptedServer>(std::vector<ScriptedServer::Script>{c.script});
            host = s->host();
        }
        const char *h = host.c_str();
        int rc = 0;
        if (c.code == FTPLOCALFILE) {
            rc = ftpput(h, "user", "secret", "", missing.c_str(), "a.txt", FTP_TYPE_BINARY);
        } else if (c.code == FTPABORT) {
            rc = ftpget(h, "user", "secret", "", local_.file("got").c_str(), "big", "w", FTP_TYPE_BINARY);
        } else if (c.code == FTPCOMMAND) {
            rc = ftpdelete(h, "user", "secret", "", "no-such");
        } else {
            char dir[200];
            // Serves both the refused connection and the refused log-on, as either fails before
            // PWD is sent.
            rc = ftppwd(h, "user", "secret", "", dir, sizeof dir);
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(ftperrno, c.code);
        const std::string why = reason();
        if (!c.want_reason.empty() && c.want_reason.back() == '*') {
            const std::string head = c.want_reason.substr(0, c.want_reason.size() - 1);
            EXPECT_EQ(why.substr(0, head.size()), head) << why;
        } else {
            EXPECT_EQ(why, c.want_reason);
        }
        // Server replies end in CR LF; the reason must stay a single line when it quotes one.
        EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << why;
        EXPECT_EQ(last_reply(), c.want_reply);
        if (c.code == FTPCOMMAND) {
            // The next call that succeeds leaves no reason behind.
            char dir[200];
            EXPECT_EQ(ftppwd(h, "user", "secret", "", dir, sizeof dir), 0);
            EXPECT_EQ(reason(), "");
        }
    }
}

// No server is needed: the local file fails first, so port 1 is never reached.
TEST_F(remfile_Reasons, TextIsCutToTheBufferAndItsWholeLengthReturned) {
    const std::string missing = local_.file("no-such-file");
    ASSERT_EQ(ftpput("127.0.0.1:1", "u", "p", "", missing.c_str(), "x", FTP_TYPE_BINARY), -1);
    const std::string whole = reason();
    // Makes sure the text is longer than the 8-byte buffer below, or nothing would be cut.
    ASSERT_GT(whole.size(), 10U);
    char small[8];
    // Filled with a letter, so the closing NUL must come from ftperrortext().
    std::memset(small, 'z', sizeof small);
    // As with snprintf(), the result is the full length and not what was stored: 7 characters and
    // a NUL.
    EXPECT_EQ(ftperrortext(small, sizeof small), static_cast<int>(whole.size()));
    EXPECT_EQ(std::string(small), whole.substr(0, 7));
    EXPECT_EQ(ftperrortext(nullptr, 0), static_cast<int>(whole.size()));
}

TEST_F(remfile_Reasons, TracePrintsTheReasonOfAFailedConnect) {
    const int port = closed_port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Has to come after SetUp(), which clears the switch.
    setenv("REMFILE_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    char dir[200];
    const int rc = ftppwd(host.c_str(), "user", "secret", "", dir, sizeof dir);
    // Ends the capture before the checks, so their own messages reach the real stderr.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    // Searches for the line instead of comparing all of stderr, as other trace lines may stand
    // around it.
    EXPECT_NE(err.find("remfile: failed, ftperrno 4: cannot connect to 127.0.0.1 port " +
                       std::to_string(port) + ": Connection refused\n"),
              std::string::npos)
        << err;
}

TEST_F(remfile_Reasons, EachThreadHasItsOwnReason) {
    // One thread fails to connect, another fails on a local file, a third
    // succeeds at something that needs no server: none sees another's text.
    const int port = closed_port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string missing = local_.file("gone.txt");
    std::string seen[3];
    std::thread a([&] {
        // Fails first, with no buffer to fill. The reason is read only after the second call, so
        // it must be that of the later failure.
        ftppwd(host.c_str(), "u", "p", "", nullptr, 0);
        char dir[200];
        ftppwd(host.c_str(), "u", "p", "", dir, sizeof dir);
        seen[0] = reason();
    });
    std::thread b([&] {
        ftpput(host.c_str(), "u", "p", "", missing.c_str(), "x", FTP_TYPE_BINARY);
        seen[1] = reason();
    });
    std::thread c([&] {
        // Succeeds while the other two threads fail, so its reason has to stay empty.
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 1);
        seen[2] = reason();
    });
    // Each thread writes only its own element of seen, and joining all three before the checks
    // makes those writes visible without a lock.
    a.join();
    b.join();
    c.join();
    // rfind() with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(seen[0].rfind("cannot connect to", 0), 0U) << seen[0];
    EXPECT_EQ(seen[1], "cannot open local file '" + missing + "': No such file or directory");
    EXPECT_EQ(seen[2], "");
}

} // namespace
