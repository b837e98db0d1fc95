// The shared FTP test servers themselves: each kind starts on 127.0.0.1,
// takes a login and an upload from curl into its fresh root, and is gone,
// state and all, when the Server object is destroyed.
#include "ftpserv.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool port_accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

class FtpServ : public ::testing::TestWithParam<ftpserv::Kind> {};

TEST_P(FtpServ, ServesFreshRootAndStopsCleanly) {
    std::unique_ptr<ftpserv::Server> srv;
    try {
        srv = ftpserv::Server::start(GetParam(), {.seconds = 30});
    } catch (const ftpserv::Unavailable &e) {
        GTEST_SKIP() << e.what();
    }
    ASSERT_TRUE(std::filesystem::is_directory(srv->root));
    EXPECT_TRUE(std::filesystem::is_empty(srv->root));
    ASSERT_FALSE(srv->password.empty());

    const auto src = srv->state / "upload.txt";
    std::ofstream(src) << "hello\n";
    // The password goes to curl through a netrc file, never a command line.
    const auto netrc = srv->state / "netrc";
    std::ofstream(netrc) << "machine 127.0.0.1 login " << srv->user << " password " << srv->password << "\n";
    const std::string cmd = "curl -s -S --max-time 20 --netrc-file '" + netrc.string() + "' -T '" +
                            src.string() + "' ftp://127.0.0.1:" + std::to_string(srv->port) + "/up.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(srv->root / "up.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "hello");

    const auto state = srv->state;
    const int port = srv->port;
    srv.reset();
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_FALSE(port_accepts(port));
}

INSTANTIATE_TEST_SUITE_P(remfile, FtpServ, ::testing::Values(ftpserv::Kind::pyftpd, ftpserv::Kind::vsftpd),
                         [](const auto &param_info) {
                             return param_info.param == ftpserv::Kind::pyftpd ? std::string("pyftpd")
                                                                              : std::string("vsftpd");
                         });

} // namespace
