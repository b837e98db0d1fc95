// Resumed transfers, file facts and transfer figures against real servers
// (pyftpdlib, vsftpd, proftpd) on 127.0.0.1.
//
// The resume cases are real interruptions: the server is slowed down, the
// transfer runs in a thread, and the server is stopped (its processes
// killed) once a part of the file has moved. A server of the same kind then
// comes back on the same port with the same log-on, holding the file (or,
// for an upload, the part that had arrived), and the resumed call must
// leave a copy identical byte for byte. What the servers stored is read
// from their roots; which commands reached proftpd from its command log.
#include "ftpserv.h"
#include "remfile.h"
#include "test_util.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ftpserv::Kind;
using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kBig = 3 * 1024 * 1024;
constexpr long kSlow = 1024 * 1024; // bytes per second while a transfer is to be cut

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

std::uintmax_t size_or_zero(const fs::path &p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

const char *kind_name(Kind k) {
    return k == Kind::pyftpd ? "pyftpd" : k == Kind::vsftpd ? "vsftpd" : "proftpd";
}

class Resume : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        ftplogoff();
        setenv("REMFILE_REPLY_TIMEOUT", "20", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "10", 1);
    }
    void TearDown() override { ftplogoff(); }

    bool start(ftpserv::Options o) {
        o.seconds = 90;
        if (!password_file_.empty()) {
            o.password_file = password_file_;
            o.port = port_;
        }
        for (int i = 0; i < 20; ++i) {
            try {
                srv_ = ftpserv::Server::start(GetParam(), o);
                break;
            } catch (const ftpserv::Unavailable &e) {
                skip_ = e.what();
                return false;
            } catch (const std::runtime_error &) {
                if (password_file_.empty()) {
                    throw;
                }
                // The port may be someone else's for a moment.
                std::this_thread::sleep_for(250ms);
            }
        }
        if (!srv_) {
            ADD_FAILURE() << "the server did not come back on port " << port_;
            return false;
        }
        host_ = srv_->host();
        if (password_file_.empty()) {
            // The same log-on for the server that comes back.
            password_file_ = local_.file("password");
            write_file(password_file_, srv_->password + "\n");
            port_ = srv_->port;
        }
        return true;
    }

    // A file in the served root, owned by the server's user as an upload would be.
    void plant(const std::string &name, const std::string &data) {
        const fs::path p = srv_->root / name;
        write_file(p, data);
        struct stat st {};
        if (::stat(srv_->root.c_str(), &st) == 0) {
            (void)::lchown(p.c_str(), st.st_uid, st.st_gid);
        }
    }

    // Waits until `grows` has at least `least` bytes, then stops the server.
    void stop_server_when(const fs::path &grows, std::uintmax_t least) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (size_or_zero(grows) < least && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(size_or_zero(grows), least) << "the transfer did not get going";
    }

    const char *h() const { return host_.c_str(); }
    const char *u() const { return srv_->user.c_str(); }
    const char *p() const { return srv_->password.c_str(); }

    std::unique_ptr<ftpserv::Server> srv_;
    std::string host_;
    std::string skip_;
    std::string password_file_;
    int port_ = 0;
    TempDir local_;
};

TEST_P(Resume, DownloadCutByAStoppedServerGoesOnWhereItStopped) {
    if (!start({.max_rate = kSlow})) {
        GTEST_SKIP() << skip_;
    }
    const std::string data = random_bytes(kBig, 1);
    plant("big.bin", data);
    const std::string local = local_.file("big.bin");
    std::atomic<int> rc{99};
    std::thread get([&] { rc = ftpget(h(), u(), p(), "", local.c_str(), "big.bin", "w", FTP_TYPE_BINARY); });
    stop_server_when(local, kBig / 5);
    srv_.reset(); // the server and its sessions are killed mid-transfer
    get.join();
    ASSERT_EQ(rc, -1) << "the transfer should have been cut";
    const std::string part = read_file(local);
    ASSERT_GT(part.size(), 0U);
    ASSERT_LT(part.size(), data.size());
    ASSERT_EQ(part, data.substr(0, part.size()));

    ASSERT_TRUE(start({}));
    plant("big.bin", data);
    ASSERT_EQ(ftpreget(h(), u(), p(), "", local.c_str(), "big.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_TRUE(read_file(local) == data) << "the resumed file differs";
    long long bytes = -1;
    double seconds = -1;
    ASSERT_EQ(ftplasttransfer(&bytes, &seconds), 0);
    EXPECT_EQ(bytes, static_cast<long long>(data.size() - part.size())) << "only the rest should have come";
    EXPECT_GT(seconds, 0);

    // Complete now: nothing more comes, and the file stays.
    ASSERT_EQ(ftpreget(h(), u(), p(), "", local.c_str(), "big.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    ASSERT_EQ(ftplasttransfer(&bytes, nullptr), 0);
    EXPECT_EQ(bytes, 0);
    EXPECT_TRUE(read_file(local) == data);
}

TEST_P(Resume, UploadCutByAStoppedServerGoesOnWhereItStopped) {
    if (!start({.max_rate = kSlow})) {
        GTEST_SKIP() << skip_;
    }
    const std::string data = random_bytes(kBig, 2);
    const std::string local = local_.file("up.bin");
    write_file(local, data);
    std::atomic<int> rc{99};
    std::thread put([&] { rc = ftpput(h(), u(), p(), "", local.c_str(), "up.bin", FTP_TYPE_BINARY); });
    stop_server_when(srv_->root / "up.bin", kBig / 5);
    // What had arrived when the server stopped: the server writes no more
    // than this once its processes are gone, so it is kept from just before.
    const std::string part = read_file(srv_->root / "up.bin");
    srv_.reset();
    put.join();
    ASSERT_EQ(rc, -1) << "the transfer should have been cut";
    ASSERT_GT(part.size(), 0U);
    ASSERT_LT(part.size(), data.size());
    ASSERT_EQ(part, data.substr(0, part.size()));

    ASSERT_TRUE(start({}));
    plant("up.bin", part);
    ASSERT_EQ(ftpreput(h(), u(), p(), "", local.c_str(), "up.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_TRUE(read_file(srv_->root / "up.bin") == data) << "the resumed remote file differs";
    long long bytes = -1;
    ASSERT_EQ(ftplasttransfer(&bytes, nullptr), 0);
    EXPECT_EQ(bytes, static_cast<long long>(data.size() - part.size()));
    // Complete: nothing more is sent.
    ASSERT_EQ(ftpreput(h(), u(), p(), "", local.c_str(), "up.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    ASSERT_EQ(ftplasttransfer(&bytes, nullptr), 0);
    EXPECT_EQ(bytes, 0);
}

TEST_P(Resume, RefusalsChangeNothing) {
    if (!start({})) {
        GTEST_SKIP() << skip_;
    }
    plant("r.bin", "0123456789");
    // A local file longer than the remote one is no part of it.
    const std::string longer = local_.file("longer");
    write_file(longer, "0123456789AB");
    EXPECT_EQ(ftpreget(h(), u(), p(), "", longer.c_str(), "r.bin", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(longer), "0123456789AB");
    // A remote file longer than the local one likewise.
    const std::string shorter = local_.file("shorter");
    write_file(shorter, "01234");
    EXPECT_EQ(ftpreput(h(), u(), p(), "", shorter.c_str(), "r.bin", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(srv_->root / "r.bin"), "0123456789");
    // ASCII is refused before anything is sent or made.
    const std::string fresh = local_.file("fresh");
    EXPECT_EQ(ftpreget(h(), u(), p(), "", fresh.c_str(), "r.bin", FTP_TYPE_ASCII), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(ftpreput(h(), u(), p(), "", shorter.c_str(), "r.bin", FTP_TYPE_ASCII), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // A missing remote file: the local one is not left behind.
    EXPECT_EQ(ftpreget(h(), u(), p(), "", fresh.c_str(), "missing.bin", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_FALSE(fs::exists(fresh));
    // An empty remote file gives an empty local one, which stays.
    plant("empty.bin", "");
    const std::string empty = local_.file("empty");
    ASSERT_EQ(ftpreget(h(), u(), p(), "", empty.c_str(), "empty.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_TRUE(fs::exists(empty));
    // No local file yet and a remote one: a whole download.
    ASSERT_EQ(ftpreget(h(), u(), p(), "", fresh.c_str(), "r.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_EQ(read_file(fresh), "0123456789");
    // No remote file yet: a whole upload.
    ASSERT_EQ(ftpreput(h(), u(), p(), "", longer.c_str(), "new.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    EXPECT_EQ(read_file(srv_->root / "new.bin"), "0123456789AB");
}

INSTANTIATE_TEST_SUITE_P(remfile, Resume, ::testing::Values(Kind::pyftpd, Kind::vsftpd, Kind::proftpd),
                         [](const auto &param_info) { return std::string(kind_name(param_info.param)); });

// proftpd as it comes (AllowStoreRestart off) refuses STOR after REST and
// APPE alike: the call fails and the remote part stays as it was, after
// both ways were tried.
TEST(ResumeWithoutRestStor, ProftpdThatRefusesRestStorAndAppeLeavesThePart) {
    ftplogoff();
    std::unique_ptr<ftpserv::Server> srv;
    try {
        srv = ftpserv::Server::start(Kind::proftpd, {.seconds = 60, .no_store_restart = true});
    } catch (const ftpserv::Unavailable &e) {
        GTEST_SKIP() << e.what();
    }
    TempDir local;
    const std::string data = random_bytes(200000, 3);
    write_file(local.file("f.bin"), data);
    write_file(srv->root / "f.bin", data.substr(0, 77777));
    struct stat st {};
    ASSERT_EQ(::stat(srv->root.c_str(), &st), 0);
    (void)::lchown((srv->root / "f.bin").c_str(), st.st_uid, st.st_gid);
    const std::string host = srv->host();
    EXPECT_EQ(ftpreput(host.c_str(), srv->user.c_str(), srv->password.c_str(), "",
                       local.file("f.bin").c_str(), "f.bin", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_TRUE(read_file(srv->root / "f.bin") == data.substr(0, 77777));
    const std::string log = read_file(srv->log());
    EXPECT_NE(log.find("REST 77777"), std::string::npos) << log;
    EXPECT_NE(log.find("APPE"), std::string::npos) << "APPE should have been tried:\n" << log;
    ftplogoff();
}

// ---- facts ----------------------------------------------------------------

struct Entry {
    int type;
    long long size;
    std::string modified;
    std::string perm;
};

int collect(void *context, const char *name, const ftp_file_info *info) {
    auto &m = *static_cast<std::map<std::string, Entry> *>(context);
    m[name] = {info->type, info->size, info->modified, info->perm};
    return 0;
}

void set_time(const fs::path &p, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class Facts : public Resume {};

TEST_P(Facts, ListingAndFileFactsFromTheServer) {
    if (!start({})) {
        GTEST_SKIP() << skip_;
    }
    const std::string long_name = std::string(220, 'n') + " with  spaces; and=signs.txt";
    plant("old file.txt", "hello");
    plant(long_name, "0123456789");
    fs::create_directory(srv_->root / "sub");
    fs::permissions(srv_->root / "old file.txt", fs::perms(0644));
    fs::permissions(srv_->root / long_name, fs::perms(0600));
    // 2024-03-05 06:07:08 UTC: old enough for ls to show the year.
    set_time(srv_->root / "old file.txt", 1709618828);
    std::map<std::string, Entry> got;
    ASSERT_EQ(ftplistinfo(h(), u(), p(), "", "", collect, &got), 0) << ftperrno;
    ASSERT_EQ(got.size(), 3U);
    ASSERT_TRUE(got.count("old file.txt"));
    ASSERT_TRUE(got.count(long_name)) << "the long name came back otherwise";
    ASSERT_TRUE(got.count("sub"));
    const Entry &old = got["old file.txt"];
    EXPECT_EQ(old.type, FTP_FILE_FILE);
    EXPECT_EQ(old.size, 5);
    EXPECT_EQ(old.perm, "rw-r--r--");
    // LIST (vsftpd) shows only the day of an old file, MLSD the second.
    EXPECT_EQ(old.modified, GetParam() == Kind::vsftpd ? "2024-03-05T00:00:00Z" : "2024-03-05T06:07:08Z");
    EXPECT_EQ(got[long_name].size, 10);
    EXPECT_EQ(got[long_name].perm, "rw-------");
    EXPECT_EQ(got["sub"].type, FTP_FILE_DIR);
    EXPECT_EQ(got["sub"].modified.size(), 20U) << got["sub"].modified;

    // A subfolder by name.
    plant("sub/inner.bin", std::string(1000, 'x'));
    std::map<std::string, Entry> inner;
    ASSERT_EQ(ftplistinfo(h(), u(), p(), "", "sub", collect, &inner), 0) << ftperrno;
    ASSERT_EQ(inner.size(), 1U);
    EXPECT_EQ(inner["inner.bin"].size, 1000);

    // One path at a time.
    ftp_file_info info{};
    ASSERT_EQ(ftpfileinfo(h(), u(), p(), "", "old file.txt", &info), 0) << ftperrno;
    EXPECT_EQ(info.type, FTP_FILE_FILE);
    EXPECT_EQ(info.size, 5);
    EXPECT_STREQ(info.modified, "2024-03-05T06:07:08Z");
    ASSERT_EQ(ftpfileinfo(h(), u(), p(), "", "sub", &info), 0) << ftperrno;
    EXPECT_EQ(info.type, FTP_FILE_DIR);
    // The folder check went there and back: the session is where it was.
    char dir[256];
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/");
    EXPECT_EQ(ftpfileinfo(h(), u(), p(), "", "no such file", &info), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    char reply[256];
    ftplastreply(reply, sizeof reply);
    EXPECT_EQ(reply[0], '5') << reply;
}

TEST_P(Facts, TransferFiguresAndAProgressLinePerUpdate) {
    if (!start({.max_rate = 400000})) {
        GTEST_SKIP() << skip_;
    }
    const std::string data = random_bytes(1000000, 4);
    plant("p.bin", data);
    // stderr into a file for the length of the call: no terminal, so only
    // REMFILE_PROGRESS=1 shows the line, one line per update.
    TempDir tmp;
    const std::string err_path = tmp.file("stderr");
    const int saved = ::dup(2);
    const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    setenv("REMFILE_PROGRESS", "1", 1);
    const auto began = std::chrono::steady_clock::now();
    const int rc = ftpget(h(), u(), p(), "", local_.file("p.bin").c_str(), "p.bin", "w", FTP_TYPE_BINARY);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Off by the call wins over the environment; a second, quiet transfer.
    ftpsetprogress(0);
    const int rc2 = ftpget(h(), u(), p(), "", local_.file("q.bin").c_str(), "p.bin", "w", FTP_TYPE_BINARY);
    ftpsetprogress(-1);
    unsetenv("REMFILE_PROGRESS");
    ::dup2(saved, 2);
    ::close(saved);
    ASSERT_EQ(rc, 0) << ftperrno;
    ASSERT_EQ(rc2, 0) << ftperrno;
    EXPECT_TRUE(read_file(local_.file("p.bin")) == data);
    long long bytes = 0;
    double seconds = 0;
    ftplasttransfer(&bytes, &seconds);
    EXPECT_EQ(bytes, 1000000);
    EXPECT_GT(seconds, 1.0) << "the server should have been slow";

    const auto lines = remfile_test::lines_of(read_file(err_path));
    ASSERT_GE(lines.size(), 2U) << "a transfer of " << took << " s should show progress";
    // At most four a second after the first second, and one final line.
    EXPECT_LE(lines.size(), static_cast<std::size_t>((took - 1) * 4) + 2) << took;
    for (const auto &line : lines) {
        EXPECT_EQ(line.rfind("p.bin  ", 0), 0U) << line;
        EXPECT_NE(line.find("/s"), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << "no redrawing into a file: " << line;
    }
    // The last line is the whole file; only the first transfer showed any.
    EXPECT_NE(lines.back().find("100%"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("976.6 KiB / 976.6 KiB"), std::string::npos) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(remfile, Facts, ::testing::Values(Kind::pyftpd, Kind::vsftpd, Kind::proftpd),
                         [](const auto &param_info) { return std::string(kind_name(param_info.param)); });

} // namespace
