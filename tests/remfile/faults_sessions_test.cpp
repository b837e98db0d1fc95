// remfile against a scripted server that misbehaves on purpose (the fixture
// of faults_fixture.h). Sessions: the cached connection reused only for the
// same log-on, reopened once when it died, and a reconnection that returns to
// the caller's folder, type and mode first.
#include "faults_fixture.h"

namespace {

using namespace remfile_test;

// The three scripts serve three connections in turn, and each reports a different folder, so the
// folder that comes back tells which connection answered. Call one gets "/one" from session one;
// calls two and three must each notice that the cached session has ended and log on again to get
// "/two" and "/three".
TEST_F(remfile_Faults, DeadCachedConnectionIsReopenedOnce) {
    // The first session ends right after its answer; the second one after
    // an unsolicited "421" (what vsftpd sends at its idle timeout).
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/one\"");
                          // Nothing waits between the calls, so the client may learn of this
                          // hang-up before it sends the next PWD or only while waiting for the
                          // answer. Both ways must end in one new connection.
                          p.hang_up();
                      },
                      [](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/two\"");
                          // This line was not asked for and lies unread when the third call
                          // begins. Taken as the answer to its PWD, it would fail a call that a
                          // new session can serve.
                          p.reply("421 Timeout.");
                          p.hang_up();
                      },
                      [](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/three\"");
                          p.wait_for_close();
                      }});
    char dir[200];
    for (const char *want : {"/one", "/two", "/three"}) {
        // ASSERT ends the test at the first failure, because the folder expected next depends on
        // which sessions have been used up.
        ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << want << ": " << ftperrno;
        EXPECT_STREQ(dir, want);
    }
}

// Three calls use three sessions: call one opens session one; call two loses it and is answered by
// session two; call three loses sessions two and three and fails.
TEST_F(remfile_Faults, ConnectionThatDiesOnTheCommandIsReopenedOnlyOnce) {
    // The cached session looks alive when the call starts, then the server
    // hangs up on the command without answering it: the call is run again
    // on a fresh connection, but only once.
    const auto answers_then_drops = [](const char *dir) {
        // The script runs after this factory has returned, so it copies the pointer. The string
        // literals passed in last as long as the program.
        return [dir](Peer &p) {
            p.login();
            if (p.expect("PWD")) {
                p.reply(std::string("257 \"") + dir + "\"");
            }
            // Reading the command before hanging up means the client has already sent it: the loss
            // shows while it waits for the reply, not when it looks at the cached connection.
            p.command(); // the next call's command, left unanswered
            p.hang_up();
        };
    };
    const auto drops_at_once = [](Peer &p) {
        p.login();
        p.command();
        p.hang_up();
    };
    // The fourth script is a spare that answers properly. A client that tried a third time would
    // get "/unused" and return 0, so the result would betray it as well as the session count.
    ScriptedServer s({answers_then_drops("/one"), answers_then_drops("/two"), drops_at_once,
                      answers_then_drops("/unused")});
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/one");
    // Session one drops the command; session two answers it.
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/two");
    EXPECT_EQ(s.sessions_started(), 2);
    // Session two drops it, and so does session three: no third try.
    EXPECT_EQ(pwd(s, dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(s.sessions_started(), 3);
}

// Session number n answers PWD with "/sn", so each step can name the session it must reach. The
// host is the same in all steps; the account, the password and the user change in turn.
TEST_F(remfile_Faults, SessionIsReusedOnlyWhileAllFourLogonStringsMatch) {
    // A server that never asks for an account: a changed account must
    // still log on afresh, or the next commands would run as the old one.
    std::vector<ScriptedServer::Script> scripts;
    for (int n = 1; n <= 5; ++n) {
        // n is captured by value because the scripts run after the loop has moved on and its
        // variable is gone.
        scripts.push_back([n](Peer &p) {
            p.login();
            // One session must be able to answer several PWDs, as session one does for the first
            // two steps. The bound of ten ends the script even if the client went on asking.
            for (int i = 0; i < 10; ++i) {
                const std::string c = p.command();
                if (c == "PWD") {
                    p.reply("257 \"/s" + std::to_string(n) + "\"");
                } else {
                    // When the log-on strings change, the old session may be closed with a QUIT,
                    // which gets its answer. Whatever is not PWD ends the script, so the server
                    // can go on to the next connection.
                    if (c == "QUIT") {
                        p.reply("221 bye");
                    }
                    return;
                }
            }
        });
    }
    ScriptedServer s(std::move(scripts));
    const std::string h = s.host();
    struct Step {
        const char *user;
        const char *password;
        const char *account;
        const char *dir; // the session that must answer
    };
    // The second row repeats the first and must stay on session one. Each later row changes one
    // string: account "a" to "b", account "b" to null, password "p" to "q", user "u" to "v".
    const Step steps[] = {
        {"u", "p", "a", "/s1"},     {"u", "p", "a", "/s1"},     {"u", "p", "b", "/s2"},
        {"u", "p", nullptr, "/s3"}, {"u", "q", nullptr, "/s4"}, {"v", "q", nullptr, "/s5"},
    };
    for (const Step &st : steps) {
        char dir[200] = "";
        ASSERT_EQ(ftppwd(h.c_str(), st.user, st.password, st.account, dir, sizeof dir), 0)
            << st.dir << ": " << ftperrno;
        EXPECT_STREQ(dir, st.dir);
    }
    // Six calls on five sessions: one reuse, four changes.
    EXPECT_EQ(s.sessions_started(), 5);
}

// A new connection for the same log-on goes back to the caller's folder
// before the caller's command; how it gets there depends on what the
// server says to PWD.
TEST_F(remfile_Faults, ReconnectionReturnsToTheFolderFirst) {
    struct Case {
        const char *name;
        ScriptedServer::Script first;          // moves, then hangs up
        std::vector<std::string> expect_after; // what the new session must get after logging in
    };
    // The first two cases change to "T" and then to "sub"; the third goes to "T/sub" and back up.
    // Where PWD is answered, one CWD to the last reported path is enough. Where it is refused with
    // 502, the client knows no absolute path and must repeat its own steps in order.
    const std::vector<Case> cases = {
        {"from the PWD answer",
         [](Peer &p) {
             p.login();
             // The client asks PWD after each CWD. One answer has text after the path and one has
             // none, so the path must be taken from between the quotes: the last answer gives
             // /T/sub.
             for (const char *pwd : {"257 \"/T\" is the current directory", "257 \"/T/sub\""}) {
                 if (!p.expect("CWD")) {
                     return;
                 }
                 p.reply("250 ok");
                 if (p.expect("PWD")) {
                     p.reply(pwd);
                 }
             }
             p.hang_up();
         },
         {"CWD /T/sub", "DELE V"}},
        {"steps replayed when PWD is refused",
         [](Peer &p) {
             p.login();
             for (int i = 0; i < 2; ++i) {
                 if (!p.expect("CWD")) {
                     return;
                 }
                 p.reply("250 ok");
                 if (p.expect("PWD")) {
                     p.reply("502 not implemented");
                 }
             }
             p.hang_up();
         },
         {"CWD T", "CWD sub", "DELE V"}},
        {"a quoted CDUP",
         [](Peer &p) {
             p.login();
             if (p.expect("CWD")) {
                 p.reply("250 ok");
             }
             if (p.expect("PWD")) {
                 p.reply("257 \"/T/sub\"");
             }
             // The quoted command arrives in lower case, as the caller wrote it. The client must
             // still see that it moves the folder and ask PWD again, or it would later return to
             // /T/sub instead of /T.
             if (p.expect("cdup")) {
                 p.reply("250 ok");
             }
             if (p.expect("PWD")) {
                 p.reply("257 \"/T\"");
             }
             p.hang_up();
         },
         {"CWD /T", "DELE V"}},
    };
    for (const Case &c : cases) {
        ftplogoff();
        std::vector<std::string> after;
        // The server's script fills the list while the test runs, hence the lock. The list and the
        // mutex are declared before the server because its script holds references to them.
        std::mutex mu;
        ScriptedServer s({c.first, [&](Peer &p) {
                              p.login();
                              // As many lines are recorded as the case lists, so an additional
                              // command before the DELE pushes it out of the list and the
                              // comparison fails.
                              for (std::size_t i = 0; i < c.expect_after.size(); ++i) {
                                  const std::string line = p.command();
                                  if (line.empty()) {
                                      return;
                                  }
                                  {
                                      std::lock_guard<std::mutex> g(mu);
                                      after.push_back(line);
                                  }
                                  p.reply(line.starts_with("DELE") ? "250 deleted" : "250 ok");
                              }
                              if (p.expect("QUIT")) {
                                  p.reply("221 bye");
                              }
                          }});
        const std::string h = s.host();
        if (std::string(c.name) == "a quoted CDUP") {
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "T/sub"), 0) << ftperrno;
            ASSERT_EQ(ftpquote(h.c_str(), "user", "secret", "", "cdup"), 0) << ftperrno;
        } else {
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "T"), 0) << c.name << ": " << ftperrno;
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "sub"), 0) << c.name << ": " << ftperrno;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the hang-up has arrived
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "V"), 0) << c.name << ": " << ftperrno;
        ftplogoff();
        // Waiting for the script to finish makes the recorded list complete before it is compared.
        s.join();
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(after, c.expect_after) << c.name;
    }
}

// A change of folder on session one is followed by an ASCII upload after the hang-up. Session two
// must then see CWD /d, TYPE A, EPRT and STOR f in that order.
TEST_F(remfile_Faults, ReconnectionKeepsTheTypeAndTheActiveMode) {
    // After the way back to the folder, the new connection is set to the
    // transfer's type and connects the way the process was told to.
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 1), 0);
    // Written by the second script and read after join, so it needs no lock.
    std::string stored;
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          if (p.expect("CWD d")) {
                              p.reply("250 ok");
                          }
                          if (p.expect("PWD")) {
                              p.reply("257 \"/d\"");
                          }
                          p.hang_up();
                      },
                      [&](Peer &p) {
                          p.login();
                          // The folder comes before the type. Another command in either place ends
                          // the script, and the upload fails.
                          for (const char *want : {"CWD /d", "TYPE A"}) {
                              if (!p.expect(want)) {
                                  return;
                              }
                              p.reply("200 ok");
                          }
                          const std::string eprt = p.command();
                          if (!eprt.starts_with("EPRT |1|127.0.0.1|")) {
                              p.reply("500 expected EPRT");
                              return;
                          }
                          const auto last = eprt.rfind('|', eprt.size() - 2);
                          const int port = std::stoi(eprt.substr(last + 1));
                          p.reply("200 EPRT ok");
                          if (!p.expect("STOR f")) {
                              return;
                          }
                          p.reply("150 ok");
                          const int d = Peer::connect_to("127.0.0.1", port);
                          char buf[256];
                          ssize_t n = 0;
                          // An upload has no length on the wire: its end is the client closing the
                          // data connection, seen here as recv returning 0. With no connection the
                          // loop is passed over.
                          while (d >= 0 && (n = ::recv(d, buf, sizeof buf, 0)) > 0) {
                              stored.append(buf, static_cast<std::size_t>(n));
                          }
                          remfile_test::close_fd(d);
                          p.reply("226 stored");
                          if (p.expect("QUIT")) {
                              p.reply("221 bye");
                          }
                      }});
    const std::string h = s.host();
    ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "d"), 0) << ftperrno;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The eight bytes written here become ten on the wire, since ASCII type sends each line feed
    // as carriage return and line feed.
    write_file(local_.file("f"), "one\ntwo\n");
    EXPECT_EQ(ftpput(h.c_str(), "user", "secret", "", local_.file("f").c_str(), "f", FTP_TYPE_ASCII), 0)
        << ftperrno;
    ftplogoff();
    s.join();
    EXPECT_EQ(stored, "one\r\ntwo\r\n");
    EXPECT_EQ(s.sessions_started(), 2);
}

// The new session cannot enter /T/sub, so the delete must fail without being sent: in the log-on
// folder, DELE V could remove another file of that name.
TEST_F(remfile_Faults, FolderThatCannotBeReachedAgainFailsTheCallAndSendsNothingMore) {
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          if (p.expect("CWD T/sub")) {
                              p.reply("250 ok");
                          }
                          if (p.expect("PWD")) {
                              p.reply("257 \"/T/sub\"");
                          }
                          p.hang_up();
                      },
                      [](Peer &p) {
                          p.login();
                          if (p.expect("CWD /T/sub")) {
                              p.reply("550 No such directory.");
                          }
                          // The client ends this session instead of keeping it, as it stands in a
                          // folder the caller did not choose.
                          if (p.expect("QUIT")) {
                              p.reply("221 bye");
                          }
                      },
                      [](Peer &p) {
                          // A change to an absolute folder needs no way back first.
                          p.login();
                          if (p.expect("CWD /")) {
                              p.reply("250 ok");
                          }
                          if (p.expect("PWD")) {
                              p.reply("257 \"/\"");
                          }
                          if (p.expect("DELE V")) {
                              p.reply("250 deleted");
                          }
                          p.wait_for_close(2000);
                      }});
    const std::string h = s.host();
    ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "T/sub"), 0) << ftperrno;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "V"), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "/"), 0) << ftperrno;
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "V"), 0) << ftperrno;
    ftplogoff();
    s.join();
    const auto got = s.received();
    // The whole talk of three sessions, 4 + 4 + 5 lines. No DELE appears in the second, and the
    // third goes straight to "/" without trying /T/sub again.
    const std::vector<std::string> want = {"USER user", "PASS secret", "CWD T/sub",   "PWD",
                                           "USER user", "PASS secret", "CWD /T/sub",  "QUIT",
                                           "USER user", "PASS secret", "CWD /",       "PWD",
                                           "DELE V"};
    // The record may go on after these 13 lines, for instance with the QUIT of the log-off, so
    // just the beginning is compared. The min keeps the range valid when fewer lines arrived, so
    // the test reports a difference instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), want.size())), want);
}

} // namespace
