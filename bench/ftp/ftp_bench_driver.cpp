// Benchmark driver for bench/ftp/run.sh: times remfile transfers against a
// server on this machine. The password comes from a file so it is never on
// a command line.
//
//   ftp_bench_driver get  HOST USER PASSFILE REMOTE LOCAL
//   ftp_bench_driver put  HOST USER PASSFILE LOCAL REMOTE
//   ftp_bench_driver puts HOST USER PASSFILE LOCALDIR COUNT REMOTEDIR
//
// Prints the seconds taken (wall clock, log-on included) on stdout.
#include "remfile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc < 7) {
        (void)std::fprintf(stderr, "usage: ftp_bench_driver get|put|puts HOST USER PASSFILE ...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const char *host = argv[2];
    const char *user = argv[3];
    std::string password;
    std::ifstream(argv[4]) >> password;

    const auto start = std::chrono::steady_clock::now();
    int rc = 0;
    if (mode == "get") {
        rc = ftpget(host, user, password.c_str(), "", argv[6], argv[5], "w", FTP_TYPE_BINARY);
    } else if (mode == "put") {
        rc = ftpput(host, user, password.c_str(), "", argv[5], argv[6], FTP_TYPE_BINARY);
    } else if (mode == "puts" && argc >= 8) {
        const int count = static_cast<int>(std::strtol(argv[6], nullptr, 10));
        for (int i = 0; i < count && rc == 0; ++i) {
            const std::string local = std::string(argv[5]) + "/f" + std::to_string(i);
            const std::string remote = std::string(argv[7]) + "/f" + std::to_string(i);
            rc = ftpput(host, user, password.c_str(), "", local.c_str(), remote.c_str(), FTP_TYPE_BINARY);
        }
    } else {
        (void)std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    ftplogoff();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
        (void)std::fprintf(stderr, "remfile failed, ftperrno %d\n", ftperrno);
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
