// Resumed uploads against scripted servers that refuse REST before STOR in
// the two ways servers do (REST itself refused; REST taken and STOR
// refused after it): the upload goes on by APPE from the remote size, and
// exactly the missing bytes are sent. Also the server that took REST and
// then stored something else: the size check afterwards fails the call.
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

using remfile_test::Peer;
using remfile_test::ScriptedServer;
using remfile_test::TempDir;
using remfile_test::write_file;

std::string epsv(Peer &p) {
    return "229 Entering Extended Passive Mode (|||" + std::to_string(p.listen_data()) + "|)";
}

std::string receive_all(int d) {
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    while (d >= 0 && (n = ::recv(d, buf, sizeof buf, 0)) > 0) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    remfile_test::close_fd(d);
    return got;
}

struct Case {
    const char *name;
    const char *rest_reply; // to REST 4
    const char *stor_reply; // to STOR after a taken REST ("" when REST is refused)
    const char *final_size; // to the SIZE after the upload
    int result;
    int error;
};

class ResumeScripted : public ::testing::TestWithParam<Case> {};

TEST_P(ResumeScripted, AppeTakesOverWhereRestStorIsRefused) {
    const Case &c = GetParam();
    ftplogoff();
    std::string stored;
    ScriptedServer s({[&](Peer &p) {
        p.login();
        for (const char *want : {"TYPE I", "SIZE f"}) {
            if (!p.expect(want)) {
                return;
            }
            p.reply(std::string(want) == "TYPE I" ? "200 binary" : "213 4");
        }
        if (!p.expect("EPSV")) {
            return;
        }
        p.reply(epsv(p));
        if (!p.expect("REST 4")) {
            return;
        }
        p.reply(c.rest_reply);
        if (*c.stor_reply != '\0') {
            if (!p.expect("STOR f")) {
                return;
            }
            p.reply(c.stor_reply);
        }
        if (!p.expect("EPSV")) {
            return;
        }
        p.reply(epsv(p));
        if (!p.expect("APPE f")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("150 appending");
        stored = receive_all(d);
        p.reply("226 done");
        if (!p.expect("SIZE f")) {
            return;
        }
        p.reply(c.final_size);
        if (p.expect("QUIT")) {
            p.reply("221 bye");
        }
    }});
    TempDir local;
    write_file(local.file("f"), "0123456789");
    const std::string h = s.host();
    EXPECT_EQ(ftpreput(h.c_str(), "user", "secret", "", local.file("f").c_str(), "f", FTP_TYPE_BINARY),
              c.result);
    if (c.result != 0) {
        EXPECT_EQ(ftperrno, c.error);
    }
    ftplogoff();
    s.join();
    EXPECT_EQ(stored, "456789") << "only the missing bytes go up";
}

INSTANTIATE_TEST_SUITE_P(remfile, ResumeScripted,
                         ::testing::Values(Case{"RestRefused", "502 REST not implemented", "", "213 10", 0,
                                                0},
                                           Case{"StorAfterRestRefused", "350 Restarting at 4",
                                                "451 Append/Restart not permitted", "213 10", 0, 0},
                                           Case{"WrongSizeAfterwards", "502 no", "", "213 16", -1, FTPABORT}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
