// remfile against a scripted server that misbehaves on purpose (the fixture
// of faults_fixture.h). Replies: oversized, missing, refused at the greeting,
// out of step with the commands, or late.
#include "faults_fixture.h"

namespace {

using namespace remfile_test;

TEST_F(remfile_Faults, OversizedRepliesFailWithoutDesync) {
    // A first session that answers PWD with something we must not accept,
    // a second that answers properly: the second call must see the second
    // server session, not the rest of the first reply.
    struct Case {
        const char *name;
        std::function<void(Peer &)> bad_pwd_reply;
    };
    const std::vector<Case> cases = {
        {"line of a megabyte", [](Peer &p) { p.send("257 \"" + std::string(1 << 20, 'x') + "\"\r\n"); }},
        {"reply that never ends",
         [](Peer &p) {
             p.send("257-start\r\n");
             for (int i = 0; i < 200000 && !p.gone(); ++i) { // bounded either way
                 p.send("257-more and more\r\n");
             }
         }},
        {"not a reply", [](Peer &p) { p.reply("hello there"); }},
        {"code out of range", [](Peer &p) { p.reply("657 \"/\""); }},
        {"NUL in a line", [](Peer &p) { p.send(std::string("257 \"/a\0b\"\r\n", 12)); }},
    };
    for (const auto &c : cases) {
        ftplogoff();
        ScriptedServer s({[&](Peer &p) {
                              p.login();
                              if (p.expect("PWD")) {
                                  c.bad_pwd_reply(p);
                              }
                              p.wait_for_close();
                          },
                          [](Peer &p) {
                              p.login();
                              if (p.expect("PWD")) {
                                  p.reply("257 \"/second\" is the current directory");
                              }
                              p.wait_for_close();
                          }});
        char dir[200];
        EXPECT_EQ(pwd(s, dir, sizeof dir), -1) << c.name;
        EXPECT_EQ(ftperrno, FTPFAILURE) << c.name;
        ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << c.name << ": " << ftperrno;
        EXPECT_STREQ(dir, "/second") << c.name;
    }
}

TEST_F(remfile_Faults, SilentServerTimesOut) {
    setenv("REMFILE_REPLY_TIMEOUT", "0.5", 1);
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.expect("PWD");
        p.wait_for_close(); // never answers
    }});
    char dir[200];
    EXPECT_EQ(pwd(s, dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
}

TEST_F(remfile_Faults, GreetingRefusalIsAConnectFailure) {
    for (const char *greeting : {"421 Too many connections", "HTTP/1.0 400 Bad Request"}) {
        ftplogoff();
        ScriptedServer s({[greeting](Peer &p) {
            p.reply(greeting);
            p.wait_for_close(1000);
        }});
        char dir[200];
        EXPECT_EQ(pwd(s, dir, sizeof dir), -1) << greeting;
        EXPECT_EQ(ftperrno, FTPCONNECT) << greeting;
    }
}

// Replies out of step: a server that answers once too often (inetutils
// ftpd answers a command line longer than its 512-byte buffer twice), or
// speaks before it is asked. Taken as the answer to the next command, such
// a reply would put every later call one behind; the session must end
// instead, without sending the command, and the next call must start on a
// fresh session that answers correctly.
TEST_F(remfile_Faults, RepliesOutOfStepEndTheSession) {
    struct Case {
        const char *name;
        ScriptedServer::Script first; // the misbehaving session
        std::function<int(const std::string &)> call;
        const char *never_sent; // a command the client must not send, or ""
    };
    const auto del = [](const char *name) {
        return [name](const std::string &h) { return ftpdelete(h.c_str(), "user", "secret", "", name); };
    };
    const std::string long_name(600, 'n');
    const std::vector<Case> cases = {
        {"a reply before the command",
         [](Peer &p) {
             p.reply("220 ready");
             p.expect("USER");
             p.reply("331 password please");
             p.expect("PASS");
             p.send("230 logged in\r\n250 nobody asked\r\n");
             p.wait_for_close(2000);
         },
         del("victim"), "DELE"},
        {"a second final reply",
         [](Peer &p) {
             p.login();
             if (p.expect("DELE")) {
                 p.send("250 deleted\r\n250 deleted again\r\n");
             }
             p.wait_for_close(2000);
         },
         del("victim"), ""},
        {"a second reply before the next command of the call",
         [](Peer &p) {
             p.login();
             if (p.expect("RNFR")) {
                 p.send("350 ready for RNTO\r\n250 surplus\r\n");
             }
             if (p.expect("RNTO")) {
                 p.reply("553 not allowed");
             }
             p.wait_for_close(2000);
         },
         [](const std::string &h) { return ftprename(h.c_str(), "user", "secret", "", "a", "b"); }, "RNTO"},
        {"a long line answered in two pieces",
         [](Peer &p) {
             p.login();
             const std::string c = p.command();
             if (c.size() > 512) {
                 p.send("500 Unknown command.\r\n550 No such file.\r\n");
             }
             p.wait_for_close(2000);
         },
         [long_name](const std::string &h) {
             return ftpdelete(h.c_str(), "user", "secret", "", long_name.c_str());
         },
         ""},
    };
    for (const Case &c : cases) {
        ftplogoff();
        ScriptedServer s({c.first, [](Peer &p) {
                              p.login();
                              if (p.expect("DELE existing")) {
                                  p.reply("250 deleted");
                              }
                              if (p.expect("DELE missing")) {
                                  p.reply("550 no such file");
                              }
                              if (p.expect("QUIT")) {
                                  p.reply("221 bye");
                              }
                          }});
        const std::string h = s.host();
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(ftperrno, FTPFAILURE) << c.name;
        // The next calls run on a fresh session, each reading its own answer.
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "existing"), 0) << c.name << ": " << ftperrno;
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "missing"), -1) << c.name;
        EXPECT_EQ(ftperrno, FTPCOMMAND) << c.name;
        EXPECT_EQ(s.sessions_started(), 2) << c.name;
        ftplogoff();
        s.join();
        if (*c.never_sent != '\0') {
            const auto got = s.received();
            EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                    [&](const std::string &l) { return l.starts_with(c.never_sent); }),
                      c.never_sent == std::string("DELE") ? 2 : 0)
                << c.name; // "DELE" only from the fresh session's two calls
        }
    }
}

TEST_F(remfile_Faults, ReplyThatComesAfterTheCallEndsIsNotTakenByTheNext) {
    // The surplus reply arrives once the call is over: the next call finds
    // the connection spoken on and starts a fresh session.
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          if (p.expect("DELE")) {
                              p.reply("250 deleted");
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              p.reply("250 deleted again");
                          }
                          p.wait_for_close(2000);
                      },
                      [](Peer &p) {
                          p.login();
                          if (p.expect("DELE gone")) {
                              p.reply("550 no such file");
                          }
                          p.wait_for_close(2000);
                      }});
    const std::string h = s.host();
    ASSERT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "victim"), 0) << ftperrno;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "gone"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_EQ(s.sessions_started(), 2);
}

} // namespace
