// remfile failures before any server speaks: host texts, ports and
// services; bounded connect and greeting waits; every resolved address
// tried in turn; and ping.
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include "errors.h"
#include "socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using remfile_test::Peer;
using remfile_test::ScriptedServer;
using remfile_test::TempDir;

TEST(remfile_Errors, HostPortAndServiceFailures) {
    ftplogoff();
    setenv("REMFILE_CONNECT_TIMEOUT", "2", 1);
    // A port nobody listens on: bind one, note it, close it again.
    int port = 0;
    {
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
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
    EXPECT_EQ(ftppwd(nullptr, "u", "p", "", nullptr, 0), -1);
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
    remfile::local_endpoint(listener.get(), at);
    const remfile::Fd filler = remfile::connect_endpoint(at, 2000); // takes the one queue slot
    ASSERT_TRUE(filler.valid());
    errno = 0;
    const remfile::Fd blocked = remfile::connect_endpoint(at, 300);
    if (blocked.valid()) {
        GTEST_SKIP() << "this kernel accepts beyond a full queue";
    }
    EXPECT_EQ(errno, ETIMEDOUT);
    const std::string h = "127.0.0.1:" + std::to_string(at.port());
    char dir[200];
    EXPECT_EQ(ftppwd(h.c_str(), "u", "p", "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);

    // Connected, but no greeting ever comes.
    ScriptedServer mute({[](Peer &p) { p.wait_for_close(3000); }});
    const std::string mh = mute.host();
    EXPECT_EQ(ftppwd(mh.c_str(), "u", "p", "", dir, sizeof dir), -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);
    EXPECT_EQ(mute.sessions_started(), 1);
}

// The resolver's list goes through connect_any: every address is tried in
// order, whatever family or failure comes first (as "localhost" giving ::1
// before 127.0.0.1 to a server that listens on one of them only).
TEST(remfile_Errors, EveryResolvedAddressIsTried) {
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
        std::vector<remfile::Endpoint> list;
        int want_port; // the address that must answer, or 0 for a failure
        int err;
    };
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
    if (v6_server.port() != 0) {
        cases.push_back({"127.0.0.1 refused, then ::1",
                         {v4("127.0.0.1", closed), v6(v6_server.port())},
                         v6_server.port(),
                         0});
    }
    for (const Case &c : cases) {
        remfile::Endpoint peer;
        remfile::Endpoint local;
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

TEST(remfile_Ping, LoopbackAndUnknownHost) {
    uint32_t addr = 0;
    const int ms = ftpping("127.0.0.1", 56, &addr);
    if (ms == PINGSOCKET) {
        GTEST_SKIP() << "no ICMP socket for this user (neither datagram nor raw)";
    }
    EXPECT_GE(ms, 1);
    EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
    EXPECT_GE(ftpping("localhost", 0, nullptr), 1);
    EXPECT_GE(ftpping("127.0.0.1", 1400, nullptr), 1);
    EXPECT_EQ(ftpping((std::string(64, 'x') + ".invalid").c_str(), 56, &addr), PINGHOST);
    EXPECT_EQ(ftpping(nullptr, 56, nullptr), PINGHOST);
    EXPECT_EQ(ftpping("127.0.0.1", -1, nullptr), PINGSEND);
    // The largest payload one IPv4 datagram carries, and one byte more.
    EXPECT_GE(ftpping("127.0.0.1", 65499, nullptr), 1);
    EXPECT_EQ(ftpping("127.0.0.1", 65500, nullptr), PINGSEND);
}

} // namespace
