// Replies that could keep a call alive or be taken for another command's:
// a server that answers with preliminary (1xx) replies and never a final
// one (the greeting and every command accept a few 1xx replies, and the
// final reply must come within the reply timeout of sending however many
// come; counted by the replies the server had sent when the call returned,
// not by a clock), a server that answers a long command line twice, as
// inetutils ftpd does beyond 512 bytes, the second answer late, and a
// listing that never ends.
#include "control.h"
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using remfile_test::Peer;
using remfile_test::ScriptedServer;

constexpr int kEndless = 150; // replies a script sends at most (bounded)

class remfile_BoundedReplies : public ::testing::Test {
  protected:
    void SetUp() override {
        ftplogoff();
        setenv("REMFILE_REPLY_TIMEOUT", "3", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "3", 1);
    }
    void TearDown() override { ftplogoff(); }
};

TEST_F(remfile_BoundedReplies, EndlessPreliminaryRepliesEndTheCall) {
    struct Case {
        const char *name;
        bool in_greeting; // else the answer to DELE
        int interval_ms;
        int code;
    };
    for (const Case &c : {Case{"greeting of 120 replies", true, 200, FTPCONNECT},
                          Case{"DELE answered by 150", false, 50, FTPFAILURE}}) {
        SCOPED_TRACE(c.name);
        ftplogoff();
        std::atomic<int> sent{0};
        ScriptedServer s({[&sent, c](Peer &p) {
            if (!c.in_greeting) {
                p.login();
                if (!p.expect("DELE")) {
                    return;
                }
            }
            for (int i = 0; i < kEndless; ++i) {
                p.send(c.in_greeting ? "120-not yet\r\n120 still not\r\n" : "150 working on it\r\n");
                sent.fetch_add(1);
                if (p.client_closed(c.interval_ms)) {
                    break;
                }
            }
        }});
        const std::string h = s.host();
        const int rc = ftpdelete(h.c_str(), "user", "secret", "", "f.txt");
        s.join(); // the script ends when it sees the client gone
        const int when_returned = sent.load();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(ftperrno, c.code);
        // The call ended while the server still had replies to send: the
        // few 1xx allowed, the one beyond them that ended it, and one more
        // the server may have had on the way.
        EXPECT_LT(when_returned, kEndless);
        EXPECT_LE(when_returned, remfile::max_preliminary_replies + 2);
        char why[300];
        ftperrortext(why, sizeof why);
        EXPECT_NE(std::string(why).find("preliminary replies"), std::string::npos) << why;
    }
}

TEST_F(remfile_BoundedReplies, AFewPreliminaryRepliesAreStillFine) {
    ScriptedServer s({[](Peer &p) {
        p.reply("120 ready in a moment");
        p.login();
        if (p.expect("DELE")) {
            for (int i = 0; i < remfile::max_preliminary_replies; ++i) {
                p.reply("150 working on it");
            }
            p.reply("250 deleted");
        }
        p.wait_for_close();
    }});
    const std::string h = s.host();
    EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "f.txt"), 0) << ftperrno;
}

TEST_F(remfile_BoundedReplies, LongLineAnsweredTwiceIsNeverTakenForTheNextCallsAnswer) {
    // A name that makes "DELE name" longer than the 512 bytes some servers
    // read at a time.
    const std::string long_name(remfile::smallest_server_line, 'n');
    struct Case {
        const char *name;
        bool answers_twice;
        int first_rc;
        int first_errno;
    };
    for (const Case &c : {Case{"in step", false, 0, 0}, Case{"answered twice", true, -1, FTPFAILURE}}) {
        SCOPED_TRACE(c.name);
        ftplogoff();
        const auto second_session = [](Peer &p) {
            p.login();
            if (p.expect("DELE short")) {
                p.reply("250 deleted");
            }
            p.wait_for_close();
        };
        ScriptedServer s({[c](Peer &p) {
                              p.login();
                              if (!p.expect("DELE nnn")) {
                                  return;
                              }
                              if (!c.answers_twice) {
                                  p.reply("250 deleted");
                              } else {
                                  // The first 512 bytes as one command,
                                  // the rest, a moment later, as another.
                                  p.reply("550 nnnn: no such file");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                  p.reply("500 'nnnn': command not understood.");
                              }
                              if (p.expect("NOOP")) {
                                  p.reply("200 NOOP ok.");
                              }
                              if (p.expect("DELE short")) {
                                  p.reply("250 deleted");
                              }
                              p.wait_for_close();
                          },
                          second_session});
        const std::string h = s.host();
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", long_name.c_str()), c.first_rc);
        if (c.first_rc != 0) {
            EXPECT_EQ(ftperrno, c.first_errno);
        }
        // The next call gets its own answer, on this session or a new one.
        EXPECT_EQ(ftpdelete(h.c_str(), "user", "secret", "", "short"), 0) << ftperrno;
        char reply[200];
        ftplastreply(reply, sizeof reply);
        EXPECT_EQ(std::string(reply), "250 deleted");
        ftplogoff();
        const auto got = s.received();
        EXPECT_NE(std::find(got.begin(), got.end(), "NOOP"), got.end());
    }
}

TEST_F(remfile_BoundedReplies, ListingBeyondTheLimitFailsAndEndsTheSession) {
    // 200 kB of names, "endless" for a limit of 64 kB; under the default
    // limit the same listing comes whole.
    const std::string names = [] {
        std::string all;
        for (int i = 0; all.size() < 200000; ++i) {
            all += "name-" + std::to_string(i) + "\r\n";
        }
        return all;
    }();
    remfile_test::TempDir local;
    const std::string out = local.file("list");
    for (const char *limit : {"65536", ""}) {
        SCOPED_TRACE(std::string("REMFILE_LISTING_MAX=") + limit);
        ftplogoff();
        setenv("REMFILE_LISTING_MAX", limit, 1);
        ScriptedServer s({[&names](Peer &p) {
            p.login();
            if (!p.expect("TYPE A")) {
                return;
            }
            p.reply("200 ascii");
            if (!p.expect("EPSV")) {
                return;
            }
            p.reply("229 Entering Extended Passive Mode (|||" + std::to_string(p.listen_data()) + "|)");
            if (!p.expect("NLST")) {
                return;
            }
            const int d = p.accept_data();
            p.reply("150 here they come");
            remfile_test::send_all_fd(d, names);
            remfile_test::close_fd(d);
            p.reply("226 done");
            p.wait_for_close();
        }});
        const std::string h = s.host();
        const int rc = ftpls(h.c_str(), "user", "secret", "", out.c_str(), nullptr);
        unsetenv("REMFILE_LISTING_MAX");
        if (*limit != '\0') {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ftperrno, FTPFAILURE);
            char why[300];
            ftperrortext(why, sizeof why);
            EXPECT_NE(std::string(why).find("REMFILE_LISTING_MAX"), std::string::npos) << why;
        } else {
            ASSERT_EQ(rc, 0) << ftperrno;
            // Whole, with CR LF turned into LF.
            const auto crs = static_cast<std::size_t>(std::count(names.begin(), names.end(), '\r'));
            EXPECT_EQ(remfile_test::read_file(out).size(), names.size() - crs);
        }
    }
}

} // namespace
