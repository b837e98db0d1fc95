// The fixture of the scripted-server fault tests (faults_*_test.cpp): each
// case starts from no cached connection, passive mode, reply and connect
// timeouts of 2 s and no trace, and ends logged off. Also the EPSV reply
// and a download that breaks off in a chosen way.
#pragma once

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

namespace remfile_test {

class remfile_Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
        setenv("REMFILE_REPLY_TIMEOUT", "2", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "2", 1);
        unsetenv("REMFILE_TRACE");
    }
    void TearDown() override { ftplogoff(); }

    int pwd(const ScriptedServer &s, char *buf, int size) {
        const std::string h = s.host();
        return ftppwd(h.c_str(), "user", "secret", "", buf, size);
    }
    int get(const ScriptedServer &s, const std::string &local, const char *remote) {
        const std::string h = s.host();
        return ftpget(h.c_str(), "user", "secret", "", local.c_str(), remote, "w", FTP_TYPE_BINARY);
    }

    TempDir local_;
};

inline std::string epsv_reply(int port) {
    return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
}

// Serves one download on a data connection of EPSV, then misbehaves in
// the way `ending` says.
enum class Ending { HangUpEverything, Reply426, ResetData };

inline ScriptedServer::Script partial_download(Ending ending) {
    return [ending](Peer &p) {
        p.login();
        if (!p.expect("TYPE I")) {
            return;
        }
        p.reply("200 binary");
        if (!p.expect("EPSV")) {
            return;
        }
        p.reply(epsv_reply(p.listen_data()));
        if (!p.expect("RETR")) {
            return;
        }
        const int d = p.accept_data();
        p.reply("150 here it comes");
        remfile_test::send_all_fd(d, std::string(100000, 'x'));
        switch (ending) {
        case Ending::HangUpEverything:
            remfile_test::close_fd(d);
            p.hang_up();
            break;
        case Ending::Reply426:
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

} // namespace remfile_test
