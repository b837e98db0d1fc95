// remfile against a scripted server that misbehaves on purpose (the fixture
// of faults_fixture.h). Commands: what is refused before anything is sent
// (line breaks, an overlong line), the account sent only when asked, and the
// password masked in the trace.
#include "faults_fixture.h"

namespace {

using namespace remfile_test;

// Each case puts a line break into one argument that would end up in a command, where it would
// split one command into two. All must fail with FTPCOMMAND and leave the server uncontacted.
TEST_F(remfile_Faults, LineBreaksAreRefusedBeforeConnecting) {
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.wait_for_close(1000);
    }});
    const std::string h = s.host();
    // The local file has to exist so that the break in the remote name is the only thing wrong
    // with the put case.
    write_file(local_.file("l"), "x");
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"delete", [&] { return ftpdelete(h.c_str(), "user", "secret", "", "a\r\nDELE b"); }},
        {"put", [&] { return ftpput(h.c_str(), "user", "secret", "", local_.file("l").c_str(), "a\nb", 3); }},
        {"quote", [&] { return ftpquote(h.c_str(), "user", "secret", "", "NOOP\r\nDELE x"); }},
        {"user id", [&] { return ftpdelete(h.c_str(), "user\r\nDELE x", "secret", "", "a"); }},
        {"password", [&] { return ftpdelete(h.c_str(), "user", "se\ncret", "", "a"); }},
        {"cd", [&] { return ftpcd(h.c_str(), "user", "secret", "", "..\r\nRMD x"); }},
        {"account", [&] { return ftpdelete(h.c_str(), "user", "secret", "a\r\nDELE x", "a"); }},
        {"site", [&] { return ftpsite(h.c_str(), "user", "secret", "", "HELP\nDELE x"); }},
        {"rename target", [&] { return ftprename(h.c_str(), "user", "secret", "", "a", "b\nDELE x"); }},
        {"listing pattern",
         [&] { return ftpls(h.c_str(), "user", "secret", "", local_.file("ls").c_str(), "*\r\nDELE x"); }},
        {"proxy file",
         [&] {
             // Both sides of the copy are the same server here, so one session count covers them
             // both. The bad name belongs to the source, the second server given.
             return ftpproxy(h.c_str(), "user", "secret", nullptr, h.c_str(), "user", "secret", nullptr, "a",
                             "b\r\nDELE x", FTP_TYPE_BINARY);
         }},
        {"proxy user",
         [&] {
             return ftpproxy(h.c_str(), "user\nDELE x", "secret", nullptr, h.c_str(), "user", "secret",
                             nullptr, "a", "b", FTP_TYPE_BINARY);
         }},
        {"proxy second user",
         [&] {
             return ftpproxy(h.c_str(), "user", "secret", nullptr, h.c_str(), "user\nDELE x", "secret",
                             nullptr, "a", "b", FTP_TYPE_BINARY);
         }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(ftperrno, FTPCOMMAND) << c.name;
    }
    // FTPCOMMAND is also what a server's refusal gives, so only this count shows that no case
    // opened a session.
    EXPECT_EQ(s.sessions_started(), 0);
}

TEST_F(remfile_Faults, OverlongCommandIsNotSentAndTheSessionStaysInStep) {
    // After the login the script reads PWD next, so a stray TYPE, EPSV or RNFR from a refused call
    // would turn up in its place.
    ScriptedServer s({[](Peer &p) {
        p.login();
        if (p.expect("PWD")) {
            p.reply("257 \"/\"");
        }
        if (p.expect("QUIT")) {
            p.reply("221 bye");
        }
    }});
    const std::string h = s.host();
    // Too long for the client to send. The limit must stay above 600 characters, since the reply
    // tests need a name of that length to reach the server.
    const std::string name(3000, 'n');
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", name.c_str()), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // Nor the commands that would lead up to one: TYPE and EPSV, RNFR.
    EXPECT_EQ(
        ftpget(h.c_str(), "user", "secret", "", local_.file("g").c_str(), name.c_str(), "w", FTP_TYPE_BINARY),
        -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // Only the second name is too long, so both must be checked before RNFR goes out for the
    // first.
    EXPECT_EQ(ftprename(h.c_str(), "user", "secret", "", "short", name.c_str()), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/");
    // Logging off sends the QUIT that lets the script finish, so join returns and the list read
    // after it is complete.
    ftplogoff();
    s.join();
    const auto got = s.received();
    // One USER and PASS for four calls shows that the refusals cost no session.
    EXPECT_EQ(got, (std::vector<std::string>{"USER user", "PASS secret", "PWD", "QUIT"}));
}

TEST_F(remfile_Faults, AccountIsSentOnlyWhenAsked) {
    const auto script = [](Peer &p) {
        p.reply("220 ready");
        p.expect("USER");
        p.reply("331 password");
        p.expect("PASS");
        p.reply("332 need account");
        // Any command is taken here because the same script serves both logins: ACCT from the
        // first, something else from the one without an account.
        if (p.command().starts_with("ACCT")) {
            p.reply("230 in");
            if (p.expect("SYST")) {
                p.reply("215 UNIX Type: L8");
            }
            if (p.expect("QUIT")) { // the next call logs on differently
                p.reply("221 bye");
            }
        } else {
            p.reply("221 bye"); // the client gave up and said QUIT
        }
        p.wait_for_close();
    };
    ScriptedServer s({script, script});
    const std::string h = s.host();
    char sys[200];
    ASSERT_EQ(ftpsys(h.c_str(), "user", "secret", "dept42", sys, sizeof sys), 0) << ftperrno;
    EXPECT_STREQ(sys, "UNIX Type: L8");
    // Without an account the login cannot complete.
    EXPECT_EQ(ftpsys(h.c_str(), "user", "secret", "", sys, sizeof sys), -1);
    EXPECT_EQ(ftperrno, FTPLOGIN);
    const auto got = s.received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "ACCT dept42"), 1);
    // The exact match and the prefix match both count one, so the second login sent no ACCT
    // either, not even an empty one.
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(), [](const std::string &l) { return l.starts_with("ACCT"); }), 1);
}

TEST_F(remfile_Faults, TraceMasksThePassword) {
    setenv("REMFILE_TRACE", "1", 1);
    ScriptedServer s({[](Peer &p) {
        // Both calls use the same host, user and password, so this one session serves PWD and then
        // the quoted command.
        p.login();
        if (p.expect("PWD")) {
            p.reply("257 \"/\"");
        }
        if (p.expect("Pass")) {
            p.reply("202 already logged in");
        }
        p.wait_for_close();
    }});
    char dir[200];
    ::testing::internal::CaptureStderr();
    const std::string h = s.host();
    const int rc = ftppwd(h.c_str(), "user", "Very-Secret-Word", "", dir, sizeof dir);
    // Commands are case-insensitive: a quoted "Pass" carries a password too.
    const int quoted = ftpquote(h.c_str(), "user", "Very-Secret-Word", "", "Pass Quoted-Secret");
    // The capture ends and the variable is cleared before the first ASSERT, which would otherwise
    // return early with both still in force.
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("REMFILE_TRACE");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(quoted, 0) << ftperrno;
    EXPECT_EQ(err.find("Quoted-Secret"), std::string::npos) << err;
    // Shows that tracing was on; with an empty trace the checks for absent passwords would pass
    // without proving anything.
    EXPECT_NE(err.find("> PWD"), std::string::npos) << err;
    // Eight asterisks stand for a password of 16 characters, so the mask does not give its length
    // away.
    EXPECT_NE(err.find("> PASS ********"), std::string::npos) << err;
    EXPECT_EQ(err.find("Very-Secret-Word"), std::string::npos) << err;
    // The server did get the real one.
    const auto got = s.received();
    EXPECT_NE(std::find(got.begin(), got.end(), "PASS Very-Secret-Word"), got.end());
}

} // namespace
