// A server that answers with preliminary (1xx) replies and never a final
// one must not keep a call alive: the greeting and every command accept a
// few 1xx replies, and the final reply must come within the reply timeout
// of sending however many come. Counted by the replies the server had sent
// when the call returned, not by a clock.
#include "control.h"
#include "remfile.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
        // The few 1xx allowed, the one beyond them that ended the call,
        // and one more the server may have had on the way.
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

} // namespace
