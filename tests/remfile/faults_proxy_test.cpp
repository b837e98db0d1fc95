// remfile against a scripted server that misbehaves on purpose (the fixture
// of faults_fixture.h). Server-to-server copies: both commands sent at once,
// a side that never answers, a refusal on either side.
#include "faults_fixture.h"

namespace {

using namespace remfile_test;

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
    const Case cases[] = {{"226 stored", 0, 0}, {"552 Quota exceeded", -1, FTPPROXYTHIRD}};
    for (const Case &c : cases) {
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
        if (c.rc != 0) {
            EXPECT_EQ(ftperrno, c.err) << c.receiver_final;
        }
        EXPECT_TRUE(retr_seen) << c.receiver_final;
    }
}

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
    EXPECT_EQ(ftperrno, FTPFAILURE);
    // The silent receiver was cut off when its reply timed out (which ends
    // its transfer); the sender, still in step, was told to abort.
    to.join();
    from.join();
    EXPECT_EQ(to.received().back(), "STOR a");
    EXPECT_EQ(from.received().back(), "ABOR");
}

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
        const auto side = [](const char *verb, const char *answer) {
            return [=](Peer &p) {
                p.login();
                if (std::string_view(verb) == "RETR" && p.expect("MDTM")) {
                    p.reply("213 20261221101500");
                }
                p.expect("TYPE I");
                p.reply("200 ok");
                const std::string m = p.command();
                p.reply(m == "EPSV" ? epsv_reply(p.listen_data()) : "200 ok");
                if (!p.expect(verb)) {
                    return;
                }
                if (*answer != '\0') {
                    p.reply(answer);
                }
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
        EXPECT_EQ(ftperrno, FTPPROXYTHIRD) << c.name;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name << ": waited for the silent side";
        to.join();
        from.join();
        // The silent side was told to stop.
        ScriptedServer &silent = *c.to_reply == '\0' ? to : from;
        EXPECT_EQ(silent.received().back(), "ABOR") << c.name;
    }
}

} // namespace
