// remfile against a scripted server that misbehaves on purpose (the fixture
// of faults_fixture.h). Data connections: transfers broken off, data
// connections that never open or stall, a PASV reply naming another host,
// active mode taking only the server's connection, IPv6, and an upload to a
// server that stops reading.
#include "faults_fixture.h"

namespace {

using namespace remfile_test;

TEST_F(remfile_Faults, TransferBrokenOffIsAborted) {
    for (const Ending e : {Ending::HangUpEverything, Ending::Reply426, Ending::ResetData}) {
        ftplogoff();
        ScriptedServer s({partial_download(e)});
        EXPECT_EQ(get(s, local_.file("out"), "big"), -1);
        EXPECT_TRUE(ftperrno == FTPABORT || ftperrno == FTPDATACONN)
            << "ending " << int(e) << ": " << ftperrno;
    }
}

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
            p.reply(mode == "EPSV" ? epsv_reply(p.listen_data()) : "200 EPRT ok");
            if (p.expect("RETR")) {
                p.reply("425 Failed to establish connection.");
            }
            p.wait_for_close();
        }});
        EXPECT_EQ(get(s, local_.file("out"), "f"), -1);
        EXPECT_EQ(ftperrno, FTPDATACONN) << "active " << active;
        EXPECT_FALSE(std::filesystem::exists(local_.file("out")));
    }
    // The port of the EPSV reply is closed: the client cannot connect, says
    // so, and never sends the RETR.
    ftplogoff();
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0), 0);
    int closed = 0;
    {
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
        if (p.expect("QUIT")) {
            p.reply("221 bye");
        }
    }});
    EXPECT_EQ(get(s, local_.file("out"), "f"), -1);
    EXPECT_EQ(ftperrno, FTPDATACONN);
    ftplogoff();
    s.join();
    EXPECT_EQ(s.received().back(), "QUIT");
}

TEST_F(remfile_Faults, StalledDataConnectionTimesOutAndTheNextCallStartsAfresh) {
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
    EXPECT_EQ(ftperrno, FTPFAILURE);
    char dir[200];
    ASSERT_EQ(pwd(s, dir, sizeof dir), 0) << ftperrno;
    EXPECT_STREQ(dir, "/fresh");
}

TEST_F(remfile_Faults, PasvAddressIsIgnoredDataGoesToTheServer) {
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        p.expect("EPSV");
        p.reply("500 EPSV not understood");
        p.expect("PASV");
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

TEST_F(remfile_Faults, ActiveModeTakesOnlyTheServersConnection) {
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 1), 0);
    ScriptedServer s({[](Peer &p) {
        p.login();
        p.expect("TYPE I");
        p.reply("200 ok");
        const std::string eprt = p.command();
        // "EPRT |1|127.0.0.1|40123|"
        const auto last = eprt.rfind('|', eprt.size() - 2);
        const int port = std::stoi(eprt.substr(last + 1));
        p.reply("200 EPRT ok");
        if (!p.expect("RETR")) {
            return;
        }
        p.reply("150 ok");
        // Another host gets in first (127.0.0.2 is loopback too, but not
        // the address the control connection came from).
        const int intruder = Peer::connect_to("127.0.0.1", port, "127.0.0.2");
        remfile_test::send_all_fd(intruder, "forged");
        const int d = Peer::connect_to("127.0.0.1", port);
        remfile_test::send_all_fd(d, "genuine");
        remfile_test::close_fd(d);
        p.reply("226 done");
        p.wait_for_close();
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
        if (mode == "EPSV") {
            p.reply(epsv_reply(p.listen_data()));
            if (!p.expect("RETR")) {
                return;
            }
            d = p.accept_data();
            p.reply("150 ok");
        } else if (mode.starts_with("EPRT |2|::1|")) {
            const auto last = mode.rfind('|', mode.size() - 2);
            const int port = std::stoi(mode.substr(last + 1));
            p.reply("200 ok");
            if (!p.expect("RETR")) {
                return;
            }
            p.reply("150 ok");
            d = Peer::connect_to6(port);
        } else {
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
        if (s.port() == 0) {
            GTEST_SKIP() << "no ::1 on this machine";
        }
        ASSERT_EQ(get(s, local_.file("v6"), "f"), 0) << "active " << active << ": " << ftperrno;
        EXPECT_EQ(read_file(local_.file("v6")), "over IPv6");
    }
}

// A server that takes the upload's first bytes and then stops reading: the
// transfer ends when nothing has moved for the reply timeout, not after a
// fresh timeout for every few bytes the kernel still accepts.
TEST_F(remfile_Faults, UploadToAServerThatStopsReadingEndsAtTheTimeout) {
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
    release = true;
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_LT(took, std::chrono::seconds(3)) << "the timeout is 2 s";
}

} // namespace
