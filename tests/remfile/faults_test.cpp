// remfile against a scripted server that misbehaves on purpose: dropped
// connections, endless and oversized replies, a PASV reply naming another
// host, silence, garbage. Each case checks the error number and that the
// next call does not inherit a confused connection.
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include "errors.h"
#include "operations.h"
#include "socket_io.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using remfile_test::Peer;
using remfile_test::read_file;
using remfile_test::ScriptedServer;
using remfile_test::TempDir;
using remfile_test::write_file;

// The cached connection, the transfer mode and the environment belong to the process, not to a
// test. SetUp puts them back to a known state: logged off, passive mode, waits of two seconds and
// no trace, so a test that changes them need not undo it.
class remfile_Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
        // The last argument makes setenv replace a value left by an earlier test, such as the
        // "0.5" some tests set. A test that needs another wait sets it before its first call.
        setenv("REMFILE_REPLY_TIMEOUT", "2", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "2", 1);
        unsetenv("REMFILE_TRACE");
    }
    // This runs after the test's own server object is gone, so it drops a cached connection whose
    // other end no longer exists.
    void TearDown() override { ftplogoff(); }

    // Both helpers log on with the same host form, user, password and empty account, so calls made
    // through them to one server can share the cached session.
    int pwd(const ScriptedServer &s, char *buf, int size) {
        const std::string h = s.host();
        return ftppwd(h.c_str(), "user", "secret", "", buf, size);
    }
    // Downloads in binary type, which is why the scripts of the download tests wait for "TYPE I"
    // before the data connection is set up.
    int get(const ScriptedServer &s, const std::string &local, const char *remote) {
        const std::string h = s.host();
        return ftpget(h.c_str(), "user", "secret", "", local.c_str(), remote, "w", FTP_TYPE_BINARY);
    }

    // Googletest builds a new fixture object for each test, so each has its own directory and a
    // file "out" left by one is not seen by the next.
    TempDir local_;
};

// For port 40123 the reply ends in (|||40123|). The two empty fields leave out the protocol and
// the address, so the client has to connect to the address it already uses for commands.
std::string epsv_reply(int port) {
    return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
}

// Serves one download on a data connection of EPSV, then misbehaves in
// the way `ending` says.
enum class Ending { HangUpEverything, Reply426, ResetData };

// Builds a script that behaves until 100000 bytes have been sent and then breaks off. The file has
// therefore begun to arrive, and the client must notice that it is not whole.
ScriptedServer::Script partial_download(Ending ending) {
    return [ending](Peer &p) {
        p.login();
        if (!p.expect("TYPE I")) {
            return;
        }
        p.reply("200 binary");
        if (!p.expect("EPSV")) {
            return;
        }
        // listen_data runs before reply is called, so the port is already open when the client
        // learns of it.
        p.reply(epsv_reply(p.listen_data()));
        if (!p.expect("RETR")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("150 here it comes");
        remfile_test::send_all_fd(d, std::string(100000, 'x'));
        switch (ending) {
        case Ending::HangUpEverything:
            // The end of the data looks like that of a complete file. What gives it away is that
            // the command connection closes without a final reply.
            remfile_test::close_fd(d);
            p.hang_up();
            break;
        case Ending::Reply426:
            // Here too the data ends in an orderly way, and it is the 426 that tells the client
            // the file is cut short.
            remfile_test::close_fd(d);
            p.reply("426 Connection closed; transfer aborted.");
            p.wait_for_close();
            break;
        case Ending::ResetData:
            remfile_test::close_fd(d, true);
            p.reply("426 reset");
            p.wait_for_close();
            break;
        }
    };
}

TEST_F(remfile_Faults, TransferBrokenOffIsAborted) {
    // Each ending gets its own server, and the log-off before it makes the client start without a
    // cached session.
    for (const Ending e : {Ending::HangUpEverything, Ending::Reply426, Ending::ResetData}) {
        ftplogoff();
        ScriptedServer s({partial_download(e)});
        EXPECT_EQ(get(s, local_.file("out"), "big"), -1);
        // Either number is accepted for all three endings; the test insists that the download
        // fails as a broken transfer, not as a refused command.
        EXPECT_TRUE(ftperrno == FTPABORT || ftperrno == FTPDATACONN)
            << "ending " << int(e) << ": " << ftperrno;
    }
}

// Two ways to fail are tried: the server reports 425 after RETR, and the client itself cannot
// connect. Both must give FTPDATACONN, not the FTPCOMMAND that an ordinary refusal such as 550
// brings.
TEST_F(remfile_Faults, ServerThatCannotOpenTheDataConnectionIsADataConnectionFailure) {
    // "425 Failed to establish connection." is vsftpd's answer when its
    // connection to an active-mode client fails; the passive form shows it
    // the same way.
    for (const int active : {0, 1}) {
        ftplogoff();
        ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, active), 0);
        ScriptedServer s({[](Peer &p) {
            p.login();
            p.expect("TYPE I");
            p.reply("200 ok");
            const std::string mode = p.command();
            // One script serves both modes: for EPSV it opens a port and names it, and what else
            // comes is taken to be the client's EPRT. In active mode the script then does not
            // connect at all.
            p.reply(mode == "EPSV" ? epsv_reply(p.listen_data()) : "200 EPRT ok");
            if (p.expect("RETR")) {
                p.reply("425 Failed to establish connection.");
            }
            p.wait_for_close();
        }});
        EXPECT_EQ(get(s, local_.file("out"), "f"), -1);
        EXPECT_EQ(ftperrno, FTPDATACONN) << "active " << active;
        // A download that got no data must not leave an empty local file.
        EXPECT_FALSE(std::filesystem::exists(local_.file("out")));
    }
    // The port of the EPSV reply is closed: the client cannot connect, says
    // so, and never sends the RETR.
    ftplogoff();
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0), 0);
    int closed = 0;
    {
        // This server is made to borrow a port number. At the end of the block it is destroyed and
        // the port is closed, so a connection to it is refused.
        ScriptedServer gone({});
        closed = gone.port();
    }
    ScriptedServer s({[closed](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        if (p.expect("EPSV")) {
            p.reply(epsv_reply(closed));
        }
        // The script reads QUIT straight after the EPSV answer; a RETR sent in between would be
        // read in its place.
        if (p.expect("QUIT")) {
            p.reply("221 bye");
        }
    }});
    EXPECT_EQ(get(s, local_.file("out"), "f"), -1);
    EXPECT_EQ(ftperrno, FTPDATACONN);
    // Logging off and then waiting for the script completes the record before its last line is
    // looked at.
    ftplogoff();
    s.join();
    EXPECT_EQ(s.received().back(), "QUIT");
}

// The data connection goes quiet in the middle of a file while both connections stay open. Nothing
// but the client's own clock can end the call, and the session must not be used again: its late
// final reply could be taken for the answer to the next command.
TEST_F(remfile_Faults, StalledDataConnectionTimesOutAndTheNextCallStartsAfresh) {
    // Set before the first call; half a second keeps the stall short.
    setenv("REMFILE_REPLY_TIMEOUT", "0.5", 1);
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          p.expect("TYPE I");
                          p.reply("200 ok");
                          p.expect("EPSV");
                          p.reply(epsv_reply(p.listen_data()));
                          if (!p.expect("RETR")) {
                              return;
                          }
                          const int d = p.accept_data();
                          p.reply("150 here it comes");
                          // Some data comes first, so the wait that runs out is the one within the
                          // transfer and not the one for its start.
                          remfile_test::send_all_fd(d, "the start, and then nothing");
                          p.wait_for_close(); // data and control stay open
                          remfile_test::close_fd(d);
                      },
                      [](Peer &p) {
                          p.login();
                          if (p.expect("PWD")) {
                              p.reply("257 \"/fresh\"");
                          }
                          p.wait_for_close();
                      }});
    EXPECT_EQ(get(s, local_.file("out"), "f"), -1);
    // A timeout counts as FTPFAILURE, the number for a session that can no longer be used.
    EXPECT_EQ(ftperrno, FTPFAILURE);
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    // "/fresh" can come from the second script alone, which proves that a new connection was made.
    EXPECT_STREQ(dir, "/fresh");
}

// Each bad answer is followed by a good call. If the rest of a bad answer stayed in use, the
// second PWD would read it; the folder "/second" shows that the first session was dropped.
TEST_F(remfile_Faults, OversizedRepliesFailWithoutDesync) {
    // A first session that answers PWD with something we must not accept,
    // a second that answers properly: the second call must see the second
    // server session, not the rest of the first reply.
    struct Case {
        const char *name;
        std::function<void(Peer &)> bad_pwd_reply;
    };
    // The first two cases exceed what a client can hold: a line of 1048576 letters and a reply
    // without end. The others break the form: no three-digit code, a first digit outside 1 to 5,
    // and a NUL, which would cut the path "/a" short for a C caller. That last string is built
    // with its length, 12, because otherwise it would end at the NUL.
    const std::vector<Case> cases = {
        {"line of a megabyte", [](Peer &p) { p.send("257 \"" + std::string(1 << 20, 'x') + "\"\r\n"); }},
        {"reply that never ends",
         [](Peer &p) {
             // "257-" with a hyphen opens a reply of several lines, which ends at a line starting
             // with "257 " and a space. That line is not sent.
             p.send("257-start\r\n");
             // The check of gone() stops the flood once the client has hung up. At 19 bytes a
             // line, the full count would be 3.8 million bytes.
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
        // The script refers to the case of the loop, which outlives this server because the server
        // is destroyed at the end of each round.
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
        // ASSERT here, as the folder compared next has no meaning if the call failed.
        ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << c.name << ": " << ftperrno;
        EXPECT_STREQ(dir, "/second") << c.name;
    }
}

// The server takes the command and keeps the connection open, so neither a reply nor a hang-up can
// end the call; the reply timeout must.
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

// The address in a PASV reply is the server's word, and following it would let a server send the
// client to another machine. The client must take the port from the reply and the address from its
// command connection.
TEST_F(remfile_Faults, PasvAddressIsIgnoredDataGoesToTheServer) {
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        p.expect("EPSV");
        // Refusing EPSV, whose reply carries no address, makes the client fall back to PASV, whose
        // reply does.
        p.reply("500 EPSV not understood");
        p.expect("PASV");
        // PASV gives the port as two bytes. Port 40123 is sent as 156,187, since 156 * 256 + 187 =
        // 40123.
        const int port = p.listen_data();
        // An address that is not the server's: we would never reach it in a
        // test network, so success proves the client used 127.0.0.1.
        p.reply("227 Entering Passive Mode (10,255,1,2," + std::to_string(port / 256) + "," +
                std::to_string(port % 256) + ")");
        if (!p.expect("RETR")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("150 ok");
        remfile_test::send_all_fd(d, "payload via the server");
        remfile_test::close_fd(d);
        p.reply("226 done");
        p.wait_for_close();
    }});
    ASSERT_EQ(get(s, local_.file("f"), "f"), 0) << ftperrno;
    EXPECT_EQ(read_file(local_.file("f")), "payload via the server");
}

// In active mode the client listens and the server connects, so another host can reach the port as
// well. The client must compare the caller's address with that of its server, drop a stranger and
// go on waiting.
TEST_F(remfile_Faults, ActiveModeTakesOnlyTheServersConnection) {
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 1), 0);
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        const std::string eprt = p.command();
        // "EPRT |1|127.0.0.1|40123|"
        const auto last = eprt.rfind('|', eprt.size() - 2);
        // The bar found before the port is followed by the digits and the closing bar; stoi stops
        // at that bar.
        const int port = std::stoi(eprt.substr(last + 1));
        p.reply("200 EPRT ok");
        if (!p.expect("RETR")) {
            return;
        }
        p.reply("150 ok");
        // Another host gets in first (127.0.0.2 is loopback too, but not
        // the address the control connection came from).
        const int intruder = Peer::connect_to("127.0.0.1", port, "127.0.0.2");
        // A client that took whichever connection came first would store "forged" and still see
        // the 226, so the content of the file is what tells.
        remfile_test::send_all_fd(intruder, "forged");
        const int d = Peer::connect_to("127.0.0.1", port);
        remfile_test::send_all_fd(d, "genuine");
        remfile_test::close_fd(d);
        p.reply("226 done");
        p.wait_for_close();
        // The stranger's connection is held open to the end, so the client cannot get past it
        // merely because it closed.
        remfile_test::close_fd(intruder);
    }});
    ASSERT_EQ(get(s, local_.file("f"), "f"), 0) << ftperrno;
    EXPECT_EQ(read_file(local_.file("f")), "genuine");
}

TEST_F(remfile_Faults, Ipv6PassiveAndActive) {
    // EPSV in passive mode and EPRT |2| in active mode, both on ::1.
    const auto script = [](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        const std::string mode = p.command();
        int d = -1;
        // The script follows the mode the client chose: it accepts a connection for EPSV and makes
        // one for EPRT. The rest of the transfer is the same for both.
        if (mode == "EPSV") {
            p.reply(epsv_reply(p.listen_data()));
            if (!p.expect("RETR")) {
                return;
            }
            d = p.accept_data();
            p.reply("150 ok");
        } else if (mode.starts_with("EPRT |2|::1|")) {
            // The fields are divided by bars, so the colons of the address do not disturb the
            // search: "EPRT |2|::1|40123|" gives 40123.
            const auto last = mode.rfind('|', mode.size() - 2);
            const int port = std::stoi(mode.substr(last + 1));
            p.reply("200 ok");
            if (!p.expect("RETR")) {
                return;
            }
            p.reply("150 ok");
            d = Peer::connect_to6(port);
        } else {
            // The reply repeats the command that did not fit, and the download then fails.
            p.reply("500 unexpected " + mode);
            p.wait_for_close();
            return;
        }
        remfile_test::send_all_fd(d, "over IPv6");
        remfile_test::close_fd(d);
        p.reply("226 done");
        p.wait_for_close();
    };
    for (const int active : {0, 1}) {
        ftplogoff();
        ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, active), 0);
        ScriptedServer s({script}, 20000, true);
        // Port 0 means that the server could not be set up on ::1. The test is then skipped, as
        // the machine and not the client is at fault.
        if (s.port() == 0) {
            GTEST_SKIP() << "no ::1 on this machine";
        }
        ASSERT_EQ(get(s, local_.file("v6"), "f"), 0) << "active " << active << ": " << ftperrno;
        EXPECT_EQ(read_file(local_.file("v6")), "over IPv6");
    }
}

// A line break inside an argument would end the command early and turn the rest into a second one:
// "a" followed by a break and "DELE b" would delete two files. Such strings must be refused before
// a connection is made.
TEST_F(remfile_Faults, LineBreaksAreRefusedBeforeConnecting) {
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.wait_for_close(1000);
    }});
    const std::string h = s.host();
    // The file to upload must exist, or the "put" case could fail for want of it and not because
    // of the line break.
    write_file(local_.file("l"), "x");
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    // The breaks appear as carriage return with line feed and as line feed alone, and in log-on
    // strings as well as in file names and patterns. The proxy cases use one server for both sides
    // and put the break in the file name, the first user and the second user in turn.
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
        // A break in the user, password or account also gives FTPCOMMAND and not FTPLOGIN, since
        // no log-on was tried.
        EXPECT_EQ(ftperrno, FTPCOMMAND) << c.name;
    }
    // The server was ready throughout, so a count of zero proves that the calls were refused
    // before connecting.
    EXPECT_EQ(s.sessions_started(), 0);
}

// A command too long for the client must be refused whole. Cut short it would name another file,
// and sent in full it might be read by the server as more than one line.
TEST_F(remfile_Faults, OverlongCommandIsNotSentAndTheSessionStaysInStep) {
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
    // At 3000 characters the name is over the client's limit. A name of 600 still goes out, as the
    // test of replies out of step shows.
    const std::string name(3000, 'n');
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", name.c_str()), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // Nor the commands that would lead up to one: TYPE and EPSV, RNFR.
    EXPECT_EQ(
        ftpget(h.c_str(), "user", "secret", "", local_.file("g").c_str(), name.c_str(), "w", FTP_TYPE_BINARY),
        -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // Here the first name is short and the second too long. Both must be checked before RNFR is
    // sent, or the server would be left waiting for an RNTO that does not come.
    EXPECT_EQ(ftprename(h.c_str(), "user", "secret", "", "short", name.c_str()), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/");
    ftplogoff();
    s.join();
    const auto got = s.received();
    // The record holds one log-on, the PWD and the QUIT: the three refused calls left nothing on
    // the wire, and the PWD after them was answered normally.
    EXPECT_EQ(got, (std::vector<std::string>{"USER user", "PASS secret", "PWD", "QUIT"}));
}

// The loop makes one more call than sessions one and two can serve, so it meets both kinds of
// ending: a plain close after "/one", and a surplus reply with a close after "/two".
TEST_F(remfile_Faults, DeadCachedConnectionIsReopenedOnce) {
    // The first session ends right after its answer; the second one after
    // an unsolicited "421" (what vsftpd sends at its idle timeout).
    ScriptedServer s({[](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/one\"");
                          p.hang_up();
                      },
                      [](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/two\"");
                          // The 421 has the form of a proper reply, so the client has to notice it
                          // before sending, or treat it as the end of the session and not as the
                          // verdict on PWD.
                          p.reply("421 Timeout.");
                          p.hang_up();
                      },
                      [](Peer &p) {
                          p.login();
                          p.expect("PWD");
                          p.reply("257 \"/three\"");
                          // The third session stays open, as no later call has to replace it.
                          p.wait_for_close();
                      }});
    char dir[200];
    for (const char *want : {"/one", "/two", "/three"}) {
        ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << want << ": " << ftperrno;
        EXPECT_STREQ(dir, want);
    }
}

// The retry is for a cached session that died unnoticed. When the fresh connection fails as well,
// the server itself is in trouble, and trying again without limit could keep the caller waiting
// for ever.
TEST_F(remfile_Faults, ConnectionThatDiesOnTheCommandIsReopenedOnlyOnce) {
    // The cached session looks alive when the call starts, then the server
    // hangs up on the command without answering it: the call is run again
    // on a fresh connection, but only once.
    const auto answers_then_drops = [](const char *dir) {
        return [dir](Peer &p) {
            p.login();
            if (p.expect("PWD")) {
                p.reply(std::string("257 \"") + dir + "\"");
            }
            p.command(); // the next call's command, left unanswered
            p.hang_up();
        };
    };
    // Unlike the other script, this one answers no command at all: it is met as the fresh
    // connection of the third call.
    const auto drops_at_once = [](Peer &p) {
        p.login();
        p.command();
        p.hang_up();
    };
    ScriptedServer s({answers_then_drops("/one"), answers_then_drops("/two"), drops_at_once,
                      answers_then_drops("/unused")});
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/one");
    // Session one drops the command; session two answers it.
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/two");
    // The second call was answered, yet it cost one more connection. The caller sees no sign of
    // that, so the count is checked apart from the result.
    EXPECT_EQ(s.sessions_started(), 2);
    // Session two drops it, and so does session three: no third try.
    EXPECT_EQ(pwd(s, dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(s.sessions_started(), 3);
}

// A cached session carries the rights of the log-on that opened it, so each difference in the
// strings must lead to a new one. The script's login() asks for no account, and the server could
// not tell the client that the account matters.
TEST_F(remfile_Faults, SessionIsReusedOnlyWhileAllFourLogonStringsMatch) {
    // A server that never asks for an account: a changed account must
    // still log on afresh, or the next commands would run as the old one.
    std::vector<ScriptedServer::Script> scripts;
    for (int n = 1; n <= 5; ++n) {
        scripts.push_back([n](Peer &p) {
            p.login();
            for (int i = 0; i < 10; ++i) {
                const std::string c = p.command();
                if (c == "PWD") {
                    // The number in the folder is the session's own: "/s3" can come from the third
                    // connection alone.
                    p.reply("257 \"/s" + std::to_string(n) + "\"");
                } else {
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
        // The steps depend on one another: a session is replaced when a step differs from the one
        // before it, so a new row must be placed with its neighbours in mind.
        const char *dir; // the session that must answer
    };
    const Step steps[] = {
        {"u", "p", "a", "/s1"},     {"u", "p", "a", "/s1"},     {"u", "p", "b", "/s2"},
        {"u", "p", nullptr, "/s3"}, {"u", "q", nullptr, "/s4"}, {"v", "q", nullptr, "/s5"},
    };
    for (const Step &st : steps) {
        // The buffer starts empty in each round, so a folder from the step before cannot pass for
        // an answer.
        char dir[200] = "";
        ASSERT_EQ(ftppwd(h.c_str(), st.user, st.password, st.account, dir, sizeof dir), 0)
            << st.dir << ": " << ftperrno;
        EXPECT_STREQ(dir, st.dir);
    }
    EXPECT_EQ(s.sessions_started(), 5);
}

// The first call gives an account and the second an empty one. Both meet a server that asks for it
// with 332, so the second log-on cannot be completed and must be given up.
TEST_F(remfile_Faults, AccountIsSentOnlyWhenAsked) {
    const auto script = [](Peer &p) {
        // The log-on is written out here because this server must answer PASS with 332 instead of
        // 230.
        p.reply("220 ready");
        p.expect("USER");
        p.reply("331 password");
        p.expect("PASS");
        p.reply("332 need account");
        // The same script serves both calls: an ACCT line leads to a working session, and another
        // command is taken for the QUIT of a client that gives up.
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
    // ftpsys returns the text of the 215 reply without its code.
    EXPECT_STREQ(sys, "UNIX Type: L8");
    // Without an account the login cannot complete.
    EXPECT_EQ(ftpsys(h.c_str(), "user", "secret", "", sys, sizeof sys), -1);
    EXPECT_EQ(ftperrno, FTPLOGIN);
    const auto got = s.received();
    // One ACCT line in two sessions: the first sent the account, and the second did not send an
    // empty one in its place. The second count would catch an ACCT with other text.
    EXPECT_EQ(std::count(got.begin(), got.end(), "ACCT dept42"), 1);
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(), [](const std::string &l) { return l.starts_with("ACCT"); }), 1);
}

// One greeting is a proper reply that refuses; the other is not an FTP reply at all, as when the
// port belongs to a web server. In both cases no log-on has begun, so the number is FTPCONNECT and
// not FTPLOGIN.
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

TEST_F(remfile_Faults, TraceMasksThePassword) {
    // SetUp removes this variable, so a test that wants the trace has to set it.
    setenv("REMFILE_TRACE", "1", 1);
    ScriptedServer s({[](Peer &p) {
        p.login();
        if (p.expect("PWD")) {
            p.reply("257 \"/\"");
        }
        if (p.expect("Pass")) {
            // A 2xx code lets the quoted command count as done, and the call returns 0.
            p.reply("202 already logged in");
        }
        p.wait_for_close();
    }});
    char dir[200];
    ::testing::internal::CaptureStderr();
    const std::string h = s.host();
    // The results are kept and checked after the capture has ended: an ASSERT that left the test
    // in between would leave stderr captured.
    const int rc = ftppwd(h.c_str(), "user", "Very-Secret-Word", "", dir, sizeof dir);
    // Commands are case-insensitive: a quoted "Pass" carries a password too.
    const int quoted = ftpquote(h.c_str(), "user", "Very-Secret-Word", "", "Pass Quoted-Secret");
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("REMFILE_TRACE");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(quoted, 0) << ftperrno;
    // The checks go both ways: the secrets must be absent, and the masked PASS line and the PWD
    // must be present. An empty trace would otherwise pass.
    EXPECT_EQ(err.find("Quoted-Secret"), std::string::npos) << err;
    EXPECT_NE(err.find("> PWD"), std::string::npos) << err;
    EXPECT_NE(err.find("> PASS ********"), std::string::npos) << err;
    EXPECT_EQ(err.find("Very-Secret-Word"), std::string::npos) << err;
    // The server did get the real one.
    const auto got = s.received();
    // The masking must touch the trace alone; the password sent to the server has to be unchanged.
    EXPECT_NE(std::find(got.begin(), got.end(), "PASS Very-Secret-Word"), got.end());
}

// ftpproxy makes two servers pass a file directly to each other: "to" listens and stores "a",
// "from" connects and sends "b". The client holds both command connections and carries the port
// from one to the other.
TEST_F(remfile_Faults, ProxySendsBothCommandsAtOnceAndNeedsBothServersToSucceed) {
    // The receiver answers STOR only after the sender has its RETR (as a
    // passive vsftpd does), and names a foreign address in its PASV reply:
    // the sender must still be given 127.0.0.1. Then the receiver's final
    // word decides, whatever the sender says.
    struct Case {
        const char *receiver_final;
        int rc;
        int err;
    };
    // The sender reports 226 in both cases. The receiver's last reply alone differs, and its 552
    // must turn the copy into a failure.
    const Case cases[] = {{"226 stored", 0, 0}, {"552 Quota exceeded", -1, FTPPROXYTHIRD}};
    for (const Case &c : cases) {
        // The two scripts run at the same time and share these values, hence the atomics. They are
        // declared before the servers, whose scripts refer to them.
        std::atomic<bool> retr_seen{false};
        std::atomic<int> pasv_port{0};
        ScriptedServer to({[&](Peer &p) {
            p.login();
            p.expect("TYPE I");
            p.reply("200 ok");
            p.expect("EPSV");
            p.reply("500 EPSV not understood");
            p.expect("PASV");
            const int port = p.listen_data();
            // The port is stored before the PASV reply goes out. The sender's EPRT follows from
            // that reply, so its script finds the value already there.
            pasv_port = port;
            p.reply("227 Entering Passive Mode (10,255,1,2," + std::to_string(port / 256) + "," +
                    std::to_string(port % 256) + ")");
            if (!p.expect("STOR")) {
                return;
            }
            for (int i = 0; i < 100 && !retr_seen; ++i) { // at most 5 s
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!retr_seen) {
                return; // the client waited for this reply before sending RETR
            }
            const int d = p.accept_data();
            p.reply("150 ok");
            char buf[64];
            // The content is thrown away; reading up to the end lets the sender finish before the
            // receiver gives its verdict.
            while (d >= 0 && ::recv(d, buf, sizeof buf, 0) > 0) {
            }
            remfile_test::close_fd(d);
            p.reply(c.receiver_final);
            if (p.expect("QUIT")) {
                p.reply("221 bye");
            }
        }});
        ScriptedServer from({[&](Peer &p) {
            p.login();
            if (p.expect("MDTM b")) { // is the source there at all?
                p.reply("213 20261221101500");
            }
            p.expect("TYPE I");
            p.reply("200 ok");
            const std::string eprt = p.command();
            p.reply("200 ok");
            if (eprt != "EPRT |1|127.0.0.1|" + std::to_string(pasv_port.load()) + "|" || !p.expect("RETR")) {
                return;
            }
            // This releases the receiver, which has been holding back its answer to STOR.
            retr_seen = true;
            p.reply("150 sending");
            const int d = Peer::connect_to("127.0.0.1", pasv_port);
            remfile_test::send_all_fd(d, "payload");
            remfile_test::close_fd(d);
            p.reply("226 sent");
            if (p.expect("QUIT")) {
                p.reply("221 bye");
            }
        }});
        const std::string th = to.host();
        const std::string fh = from.host();
        EXPECT_EQ(
            ftpproxy(th.c_str(), "u", "p", nullptr, fh.c_str(), "u", "p", nullptr, "a", "b", FTP_TYPE_BINARY),
            c.rc)
            << c.receiver_final << ": " << ftperrno;
        // ftperrno is compared after a failure only, as a success is judged by its return value.
        if (c.rc != 0) {
            EXPECT_EQ(ftperrno, c.err) << c.receiver_final;
        }
        EXPECT_TRUE(retr_seen) << c.receiver_final;
    }
}

// Both servers accept the preparation and then fall silent after STOR and RETR. The client has to
// give up by its own clock and leave neither side waiting for a transfer.
TEST_F(remfile_Faults, ProxySideThatNeverAnswersIsTimedOutAndAborted) {
    setenv("REMFILE_REPLY_TIMEOUT", "0.5", 1);
    ScriptedServer to({[](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        p.expect("EPSV");
        p.reply(epsv_reply(p.listen_data()));
        p.expect("STOR"); // and then silence
        p.command();      // ABOR, if the client sends it
        p.wait_for_close();
    }});
    ScriptedServer from({[](Peer &p) {
        p.login();
        if (p.expect("MDTM")) {
            p.reply("213 20261221101500");
        }
        p.expect("TYPE I");
        p.reply("200 ok");
        p.expect("PORT");
        p.reply("200 ok");
        p.expect("RETR");
        p.command();
        p.wait_for_close();
    }});
    const std::string th = to.host();
    const std::string fh = from.host();
    EXPECT_EQ(
        ftpproxy(th.c_str(), "u", "p", nullptr, fh.c_str(), "u", "p", nullptr, "a", "b", FTP_TYPE_BINARY),
        -1);
    // The number is FTPFAILURE, as for other timeouts, and not the FTPPROXYTHIRD that a refusal by
    // one of the servers gives.
    EXPECT_EQ(ftperrno, FTPFAILURE);
    // The silent receiver was cut off when its reply timed out (which ends
    // its transfer); the sender, still in step, was told to abort.
    to.join();
    from.join();
    EXPECT_EQ(to.received().back(), "STOR a");
    EXPECT_EQ(from.received().back(), "ABOR");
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
        // The four scripts differ in when the surplus reply comes: before the command, after it,
        // between the two commands of a rename, and as the second half of an answer to one long
        // line.
        ScriptedServer::Script first; // the misbehaving session
        std::function<int(const std::string &)> call;
        const char *never_sent; // a command the client must not send, or ""
    };
    // The returned function copies the pointer, which is to a string literal in each use.
    const auto del = [](const char *name) {
        return [name](const std::string &h) { return ftpdelete(h.c_str(), "user", "secret", "", name); };
    };
    // "DELE " and 600 letters make 605 characters: more than the 512 the script tests for, yet
    // short enough for the client to send.
    const std::string long_name(600, 'n');
    const std::vector<Case> cases = {
        {"a reply before the command",
         [](Peer &p) {
             // The log-on is written out so that the surplus line can travel together with the
             // 230.
             p.reply("220 ready");
             p.expect("USER");
             p.reply("331 password please");
             p.expect("PASS");
             // One send for both lines makes it likely that the second is there when the client is
             // about to write DELE, which is the moment at which it must look.
             p.send("230 logged in\r\n250 nobody asked\r\n");
             p.wait_for_close(2000);
         },
         del("victim"), "DELE"},
        {"a second final reply",
         [](Peer &p) {
             p.login();
             if (p.expect("DELE")) {
                 // The surplus again follows directly. The DELE itself was rightly sent, so this
                 // case names no forbidden command.
                 p.send("250 deleted\r\n250 deleted again\r\n");
             }
             p.wait_for_close(2000);
         },
         del("victim"), ""},
        {"a second reply before the next command of the call",
         [](Peer &p) {
             p.login();
             if (p.expect("RNFR")) {
                 // The 250 would pass as the answer to RNTO, and the caller would be told of a
                 // rename that did not take place. The client must stop between the two commands.
                 p.send("350 ready for RNTO\r\n250 surplus\r\n");
             }
             // A client that goes on is answered with 553, so the script does not hang, and the
             // RNTO shows in the record.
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
             // The long name is captured by value, so the stored function has its own copy to
             // point into.
             return ftpdelete(h.c_str(), "user", "secret", "", long_name.c_str());
         },
         ""},
    };
    for (const Case &c : cases) {
        ftplogoff();
        // All cases share this second session: a deletion that succeeds, one that is refused, and
        // the log-off.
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
        // The two calls must end differently, 0 and then -1. If the replies were one behind, the
        // second call would read the first one's 250 and report success.
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "missing"), -1) << c.name;
        // A 550 is an ordinary refusal: it gives FTPCOMMAND and the session goes on, which is why
        // the count below stays at two.
        EXPECT_EQ(ftperrno, FTPCOMMAND) << c.name;
        EXPECT_EQ(s.sessions_started(), 2) << c.name;
        ftplogoff();
        s.join();
        if (*c.never_sent != '\0') {
            const auto got = s.received();
            // For "DELE" the count is two, from the calls for "existing" and "missing"; for "RNTO"
            // it is none. The comparison goes through std::string so that the texts and not the
            // pointers are compared.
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
                              // The server speaks again after 100 ms and the test waits 300 ms
                              // before its next call, so the surplus falls between the two calls.
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              p.reply("250 deleted again");
                          }
                          p.wait_for_close(2000);
                      },
                      [](Peer &p) {
                          p.login();
                          // The answers are opposite on purpose: the surplus 250 would make this
                          // call succeed, while the true answer is 550.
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

// A new connection for the same log-on goes back to the caller's folder
// before the caller's command; how it gets there depends on what the
// server says to PWD.
TEST_F(remfile_Faults, ReconnectionReturnsToTheFolderFirst) {
    struct Case {
        const char *name;
        ScriptedServer::Script first;          // moves, then hangs up
        std::vector<std::string> expect_after; // what the new session must get after logging in
    };
    // With a PWD answer the client can go to the folder in one step, whatever moves led there.
    // Without one it has just the arguments of the earlier calls, so "T" and "sub" are sent again
    // in the same order.
    const std::vector<Case> cases = {
        {"from the PWD answer",
         [](Peer &p) {
             p.login();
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
                     // A 502 to PWD must not spoil the change of folder itself: the ftpcd calls
                     // below are still expected to return 0.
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
             if (p.expect("cdup")) {
                 p.reply("250 ok");
             }
             // The quoted command is followed by a PWD, just as ftpcd is; the answer "/T" replaces
             // the "/T/sub" remembered before.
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
        std::mutex mu;
        ScriptedServer s({c.first, [&](Peer &p) {
                              p.login();
                              for (std::size_t i = 0; i < c.expect_after.size(); ++i) {
                                  const std::string line = p.command();
                                  // An empty line means that no command came, and the script stops
                                  // instead of answering nothing.
                                  if (line.empty()) {
                                      return;
                                  }
                                  {
                                      // The lock covers the push alone and is released before the
                                      // reply is sent.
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
        // This case moves by a quoted command, so it needs its own calls; the other two share
        // theirs.
        if (std::string(c.name) == "a quoted CDUP") {
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "T/sub"), 0) << ftperrno;
            ASSERT_EQ(ftpquote(h.c_str(), "user", "secret", "", "cdup"), 0) << ftperrno;
        } else {
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "T"), 0) << c.name << ": " << ftperrno;
            ASSERT_EQ(ftpcd(h.c_str(), "user", "secret", "", "sub"), 0) << c.name << ": " << ftperrno;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the hang-up has arrived
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "V"), 0) << c.name << ": " << ftperrno;
        // The log-off sends the QUIT the script waits for, so the join that follows can finish.
        ftplogoff();
        s.join();
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(after, c.expect_after) << c.name;
    }
}

// The type and the data connection belong to a session, and a new session starts without them. Had
// the client trusted what it set on the old one, the upload could go out in the wrong type.
TEST_F(remfile_Faults, ReconnectionKeepsTheTypeAndTheActiveMode) {
    // After the way back to the folder, the new connection is set to the
    // transfer's type and connects the way the process was told to.
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 1), 0);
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
                          // The name "d" given by the caller comes back as "/d", the path from the
                          // PWD answer.
                          for (const char *want : {"CWD /d", "TYPE A"}) {
                              if (!p.expect(want)) {
                                  return;
                              }
                              p.reply("200 ok");
                          }
                          const std::string eprt = p.command();
                          // An EPSV here would mean that the active mode was forgotten; the script
                          // answers 500 and ends.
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
                          // The client is already listening when it sends EPRT, so the server can
                          // connect right after its 150.
                          const int d = Peer::connect_to("127.0.0.1", port);
                          char buf[256];
                          ssize_t n = 0;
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
    // The pause lets the hang-up arrive, so the upload starts with a session known to be dead.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(local_.file("f"), "one\ntwo\n");
    EXPECT_EQ(ftpput(h.c_str(), "user", "secret", "", local_.file("f").c_str(), "f", FTP_TYPE_ASCII), 0)
        << ftperrno;
    ftplogoff();
    s.join();
    // The stored text must be in the wire form of ASCII type, with both characters at each line
    // end.
    EXPECT_EQ(stored, "one\r\ntwo\r\n");
    EXPECT_EQ(s.sessions_started(), 2);
}

// After the failed return the folder is still the caller's, but it cannot be entered. A later
// change to an absolute folder must bring the log-on back into use, as the third session shows.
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
                          // The refusal concerns a command the caller did not give, so the delete
                          // reports FTPFAILURE and not the FTPCOMMAND of its own refusal.
                          if (p.expect("CWD /T/sub")) {
                              p.reply("550 No such directory.");
                          }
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
    // In the third part DELE V follows without another CWD: both calls ran on one session, which
    // already stood in "/".
    const std::vector<std::string> want = {"USER user", "PASS secret", "CWD T/sub",   "PWD",
                                           "USER user", "PASS secret", "CWD /T/sub",  "QUIT",
                                           "USER user", "PASS secret", "CWD /",       "PWD",
                                           "DELE V"};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), want.size())), want);
}

// Whichever side refuses, the client must watch both command connections at once. Reading them one
// after the other would leave it waiting for the side that has nothing to say.
TEST_F(remfile_Faults, ProxyRefusalOnEitherSideEndsTheCopyAtOnce) {
    // The other side says nothing at all (a passive vsftpd waits for the
    // data connection before it answers STOR): the refusal must be seen
    // without waiting for it.
    setenv("REMFILE_REPLY_TIMEOUT", "10", 1);
    struct Case {
        const char *name;
        const char *to_reply;   // to STOR, "" for silence
        const char *from_reply; // to RETR, "" for silence
    };
    const Case cases[] = {
        {"missing source", "", "550 Failed to open file."},
        {"receiver refuses", "553 Could not create file.", ""},
    };
    for (const Case &c : cases) {
        // Builds the script of either side from the transfer command it waits for and the answer
        // it gives. Both pointers are copied and refer to string literals.
        const auto side = [](const char *verb, const char *answer) {
            return [=](Peer &p) {
                p.login();
                // The sender alone is asked MDTM. The string_view makes this a comparison of text
                // and not of addresses.
                if (std::string_view(verb) == "RETR" && p.expect("MDTM")) {
                    p.reply("213 20261221101500");
                }
                p.expect("TYPE I");
                p.reply("200 ok");
                const std::string m = p.command();
                // The receiver gets EPSV and opens a port; the sender is told where to connect and
                // just agrees.
                p.reply(m == "EPSV" ? epsv_reply(p.listen_data()) : "200 ok");
                if (!p.expect(verb)) {
                    return;
                }
                if (*answer != '\0') {
                    p.reply(answer);
                }
                // Eight seconds is longer than the limit of five, so the silent server does not
                // hang up early and so end a wait that should count as a failure.
                p.command(8000); // ABOR or QUIT, if it comes
                p.wait_for_close(8000);
            };
        };
        ScriptedServer to({side("STOR", c.to_reply)});
        ScriptedServer from({side("RETR", c.from_reply)});
        const std::string th = to.host();
        const std::string fh = from.host();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(
            ftpproxy(th.c_str(), "u", "p", nullptr, fh.c_str(), "u", "p", nullptr, "a", "b", FTP_TYPE_BINARY),
            -1)
            << c.name;
        const auto took = std::chrono::steady_clock::now() - t0;
        // One number covers both cases: a refusal by either server is a failure of the copy
        // between them.
        EXPECT_EQ(ftperrno, FTPPROXYTHIRD) << c.name;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name << ": waited for the silent side";
        // The ABOR may arrive after the call has returned, so both scripts are awaited before the
        // record is read.
        to.join();
        from.join();
        // The silent side was told to stop.
        ScriptedServer &silent = *c.to_reply == '\0' ? to : from;
        // The side with the empty answer is the silent one: the receiver in the first case, the
        // sender in the second.
        EXPECT_EQ(silent.received().back(), "ABOR") << c.name;
    }
}

// A server that takes the upload's first bytes and then stops reading: the
// transfer ends when nothing has moved for the reply timeout, not after a
// fresh timeout for every few bytes the kernel still accepts.
TEST_F(remfile_Faults, UploadToAServerThatStopsReadingEndsAtTheTimeout) {
    // SetUp sets the same value; it is repeated here because the time limit at the end rests on
    // it.
    setenv("REMFILE_REPLY_TIMEOUT", "2", 1);
    std::atomic<bool> release{false};
    ScriptedServer s({[&](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        p.expect("EPSV");
        p.reply(epsv_reply(p.listen_data()));
        if (!p.expect("STOR")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("150 go ahead");
        char buf[65536];
        (void)::recv(d, buf, sizeof buf, 0); // a little, then nothing
        // The data connection stays open but unread, so the buffers fill and the client's writes
        // stall. Closing it would give the client an error instead. The loop ends on release, or
        // after 300 * 50 ms = 15 s.
        for (int i = 0; i < 300 && !release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        remfile_test::close_fd(d);
        p.wait_for_close(1000);
    }});
    // Far more than the socket buffers on both ends hold.
    write_file(local_.file("big"), std::string(64 << 20, 'u'));
    const std::string h = s.host();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ftpput(h.c_str(), "user", "secret", "", local_.file("big").c_str(), "big", FTP_TYPE_BINARY), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Set as soon as the call is over, so the script need not sit out its 15 seconds.
    release = true;
    EXPECT_EQ(ftperrno, FTPFAILURE);
    // Three seconds leave room for one timeout of 2 s and some delay, but not for a second
    // timeout, which would make 4 s.
    EXPECT_LT(took, std::chrono::seconds(3)) << "the timeout is 2 s";
}

} // namespace

namespace {

// Failures before any server speaks: names, ports, and ping.
TEST(remfile_Errors, HostPortAndServiceFailures) {
    ftplogoff();
    setenv("REMFILE_CONNECT_TIMEOUT", "2", 1);
    // A port nobody listens on: bind one, note it, close it again.
    int port = 0;
    {
        // As in the test of the closed data port, the server lives just long enough to supply a
        // port number that is then free.
        ScriptedServer gone({});
        port = gone.port();
    }
    // A label of 64 characters is refused by the resolver itself, so the
    // test never asks a name server.
    const std::string unknown = std::string(64, 'x') + ".invalid";
    struct Case {
        std::string host;
        int err;
    };
    // The last entry goes past the 16 bits of a port. Cut to 16 bits, 40123 + 65536 = 105659 would
    // be 40123 again and fail with FTPCONNECT, so FTPSERVICE proves that the range is checked.
    // "[::1" lacks its closing bracket and counts as a bad host name.
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(port), FTPCONNECT},
        {unknown, FTPHOST},
        {unknown + ":21", FTPHOST},
        {"[::1", FTPHOST},
        {"", FTPHOST},
        {"127.0.0.1:no-such-service-here", FTPSERVICE},
        {"127.0.0.1:" + std::to_string(port + 65536), FTPSERVICE},
    };
    for (const auto &c : cases) {
        char dir[200];
        EXPECT_EQ(ftppwd(c.host.c_str(), "u", "p", "", dir, sizeof dir), -1) << c.host;
        EXPECT_EQ(ftperrno, c.err) << c.host;
    }
    // A download that never got going leaves no empty local file behind.
    TempDir dir;
    EXPECT_EQ(ftpget(unknown.c_str(), "u", "p", "", dir.file("never").c_str(), "r", "w", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPHOST);
    // The local file may be created only once the log-on has worked; otherwise a mistyped host
    // would leave an empty file, or destroy an old one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
    EXPECT_EQ(ftppwd(nullptr, "u", "p", "", nullptr, 0), -1);
    // The mode is 0 or 1, and other numbers are refused.
    EXPECT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 2), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
}

// A listener whose accept queue is full drops further SYNs, so a connect to
// it hangs: the connect timeout must end it, and a silent server after a
// good connect is bounded by the greeting's wait.
TEST(remfile_Errors, ConnectAndGreetingWaitsAreBounded) {
    ftplogoff();
    setenv("REMFILE_CONNECT_TIMEOUT", "0.3", 1);
    setenv("REMFILE_REPLY_TIMEOUT", "0.3", 1);
    remfile::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    remfile::Endpoint at;
    auto *sa = reinterpret_cast<sockaddr_in *>(&at.addr);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.len = sizeof *sa;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr *>(&at.addr), at.len), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    // No port was chosen for bind, so the one the system picked is read back here and used by the
    // connects that follow.
    remfile::local_endpoint(listener.get(), at);
    const remfile::Fd filler = remfile::connect_endpoint(at, 2000); // takes the one queue slot
    ASSERT_TRUE(filler.valid());
    // Cleared so that a value left by an earlier call cannot pass for the timeout.
    errno = 0;
    const remfile::Fd blocked = remfile::connect_endpoint(at, 300);
    // Without a blocked connect there is nothing to time, so the test is skipped on such a system.
    if (blocked.valid()) {
        GTEST_SKIP() << "this kernel accepts beyond a full queue";
    }
    EXPECT_EQ(errno, ETIMEDOUT);
    const std::string h = "127.0.0.1:" + std::to_string(at.port());
    char dir[200];
    // The same full listener, now through the public call, which takes its limit from the
    // environment variable.
    EXPECT_EQ(ftppwd(h.c_str(), "u", "p", "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);

    // Connected, but no greeting ever comes.
    ScriptedServer mute({[](Peer &p) { p.wait_for_close(3000); }});
    const std::string mh = mute.host();
    EXPECT_EQ(ftppwd(mh.c_str(), "u", "p", "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);
    // One session shows that the connect itself succeeded, so the failure was the missing
    // greeting, and that the client did not try again.
    EXPECT_EQ(mute.sessions_started(), 1);
}

// The resolver's list goes through connect_any: every address is tried in
// order, whatever family or failure comes first (as "localhost" giving ::1
// before 127.0.0.1 to a server that listens on one of them only).
TEST(remfile_Errors, EveryResolvedAddressIsTried) {
    // The addresses are built by hand, so the test does not depend on what a resolver returns or
    // in which order.
    const auto v4 = [](const char *ip, int port) {
        remfile::Endpoint e;
        auto *sa = reinterpret_cast<sockaddr_in *>(&e.addr);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &sa->sin_addr);
        e.len = sizeof *sa;
        return e;
    };
    const auto v6 = [](int port) {
        remfile::Endpoint e;
        auto *sa = reinterpret_cast<sockaddr_in6 *>(&e.addr);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        sa->sin6_addr = in6addr_loopback;
        e.len = sizeof *sa;
        return e;
    };
    remfile::Endpoint no_family; // a family no socket can be made for
    no_family.addr.ss_family = 250;
    // The length is that of an ordinary IPv4 address, so nothing but the family is wrong with this
    // entry.
    no_family.len = sizeof(sockaddr_in);

    int closed = 0; // a port nobody listens on, on both loopback addresses
    {
        ScriptedServer gone({});
        closed = gone.port();
    }
    ScriptedServer v4_server({[](Peer &p) { p.wait_for_close(2000); }});
    ScriptedServer v6_server({[](Peer &p) { p.wait_for_close(2000); }}, 20000, true);

    struct Case {
        const char *name;
        // In the lists that must succeed, the working server comes last; the check of the peer
        // address relies on it.
        std::vector<remfile::Endpoint> list;
        int want_port; // the address that must answer, or 0 for a failure
        int err;
    };
    // When no address works, the kind of failure decides the number: FTPCONNECT if the connects
    // were refused, FTPSOCKET if no socket could be made. An empty list also counts as FTPCONNECT.
    std::vector<Case> cases = {
        {"refused, then the server",
         {v4("127.0.0.1", closed), v4("127.0.0.1", v4_server.port())},
         v4_server.port(),
         0},
        {"::1 refused, then 127.0.0.1", {v6(closed), v4("127.0.0.1", v4_server.port())}, v4_server.port(), 0},
        {"no socket, then the server", {no_family, v4("127.0.0.1", v4_server.port())}, v4_server.port(), 0},
        {"every one refused", {v4("127.0.0.1", closed), v6(closed)}, 0, FTPCONNECT},
        {"no socket for any", {no_family, no_family}, 0, FTPSOCKET},
        {"empty", {}, 0, FTPCONNECT},
    };
    // Without ::1 this one case is left out and the rest still run; "::1 refused" needs no IPv6,
    // since that entry is meant to fail.
    if (v6_server.port() != 0) {
        cases.push_back({"127.0.0.1 refused, then ::1",
                         {v4("127.0.0.1", closed), v6(v6_server.port())},
                         v6_server.port(),
                         0});
    }
    for (const Case &c : cases) {
        remfile::Endpoint peer;
        remfile::Endpoint local;
        // connect_any reports failure by throwing. A case that should connect but throws fails in
        // the handler, because its expected code is 0; one that should throw but connects fails at
        // the comparison of err with 0.
        try {
            const remfile::Fd fd = remfile::connect_any(c.list, 2000, peer, local);
            EXPECT_TRUE(fd.valid()) << c.name;
            EXPECT_EQ(c.err, 0) << c.name << ": connected";
            EXPECT_EQ(peer.port(), c.want_port) << c.name;
            EXPECT_TRUE(peer.same_ip(c.list.back())) << c.name;
        } catch (const remfile::FtpError &e) {
            EXPECT_EQ(e.code(), c.err) << c.name << ": " << e.what();
        }
    }
}

// The first ping also finds out whether this user may send one at all, so it comes before the
// other checks.
TEST(remfile_Ping, LoopbackAndUnknownHost) {
    uint32_t addr = 0;
    const int ms = ftpping("127.0.0.1", 56, &addr);
    if (ms == PINGSOCKET) {
        GTEST_SKIP() << "no ICMP socket for this user (neither datagram nor raw)";
    }
    // A trip over loopback takes far less than a millisecond, yet the result must be at least 1,
    // so that it cannot be confused with zero.
    EXPECT_GE(ms, 1);
    // The address comes back in network byte order, hence the htonl.
    EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
    // The address pointer may be null, and a payload of zero bytes is allowed.
    EXPECT_GE(ftpping("localhost", 0, nullptr), 1);
    EXPECT_GE(ftpping("127.0.0.1", 1400, nullptr), 1);
    EXPECT_EQ(ftpping((std::string(64, 'x') + ".invalid").c_str(), 56, &addr), PINGHOST);
    // A missing host is reported like an unknown one, while a size that cannot be sent gives
    // PINGSEND.
    EXPECT_EQ(ftpping(nullptr, 56, nullptr), PINGHOST);
    EXPECT_EQ(ftpping("127.0.0.1", -1, nullptr), PINGSEND);
    // The largest payload one IPv4 datagram carries, and one byte more.
    EXPECT_GE(ftpping("127.0.0.1", 65499, nullptr), 1);
    EXPECT_EQ(ftpping("127.0.0.1", 65500, nullptr), PINGSEND);
}

} // namespace
