// remfile over TLS against real servers started on 127.0.0.1 for each test:
// vsftpd and proftpd (mod_tls) with explicit (AUTH TLS) and implicit TLS,
// their default rule that data connections resume the control connection's
// session, vsftpd strict about close_notify on uploads; a Python TLS server that cuts downloads;
// the scripted plain server for refusals. The certificates are made by
// openssl for each test (make_certs.sh). A relay in front of the control
// connection records every byte the client sends, so a test can show that
// no user name or password went out in clear.
#include "ftpserv.h"
#include "remfile.h"
#include "scripted_server.h"
#include "test_util.h"

#include "host_text.h"
#include "tls.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using ftpserv::Kind;
using ftpserv::Tls;
using remfile_test::lines_of;
using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;

// Gives the first line without its newline, or an empty string when the file is missing or empty.
// Callers that pass the result to std::stoi therefore need the file to be there, since stoi throws
// on an empty text.
std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The test certificates, made fresh in a folder of their own.
class Certs {
  public:
    // Runs the script through the shell, with both paths in single quotes so that spaces in them
    // do no harm. A failing script does not throw: it leaves ok_ false, and TlsBase::SetUp stops
    // the test on that.
    Certs() {
        const std::string cmd =
            std::string("bash '") + MAKE_CERTS_SCRIPT + "' '" + dir_.path().string() + "'";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    // A path without an extension. The servers get it as their certificate base, and pin() adds
    // ".pin" to the same name, so one name picks a certificate and its matching pin.
    std::string base(const std::string &name) const { return dir_.file(name); }
    std::string ca() const { return dir_.file("ca.pem"); }
    std::string pin(const std::string &name) const { return first_line(dir_.file(name + ".pin")); }

  private:
    // The certificates live as long as this folder, so a server that uses them has to be gone
    // before the Certs object is.
    TempDir dir_;
    bool ok_ = false;
};

// Forwards connections on 127.0.0.1 to a port and keeps what the client
// sent. One connection at a time; stops with the object (bounded waits).
class Relay {
  public:
    // The port in `a` is left at zero, which lets the kernel pick a free one; getsockname then
    // reads back which it was. If a step fails, port_ stays 0 and no thread is started, so a test
    // can check port() before it connects.
    explicit Relay(int to_port) : to_port_(to_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // listen comes before the port is given out, so a client may connect at once, even if the
        // thread has not reached its first accept: the connection waits in the backlog.
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Both loops poll for at most 100 ms at a time and then look at stop_ again, which is how the
    // join comes to an end. The listener is closed after the join, so the thread cannot poll a
    // descriptor number that has been closed or given to something else.
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    // Returns a copy, taken under the lock because the relay thread may still be appending. It
    // holds what the relay has read so far, so call it after the client has finished.
    std::string sent() {
        std::lock_guard<std::mutex> g(mu_);
        return sent_;
    }

  private:
    // Serves one connection until pump() returns and then takes the next, so a second client waits
    // in the backlog meanwhile. The deadline covers the life of the thread, not one connection.
    // FTP data connections go to a port the server names and so do not pass through here.
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{listener_, POLLIN, 0};
            // A timeout and an error are treated alike: go round again, so that stop_ and the
            // deadline are checked.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // If the server cannot be reached, the client is closed straight away and sees an
            // ended connection instead of waiting for a greeting.
            const int server = remfile_test::Peer::connect_to("127.0.0.1", to_port_);
            if (server >= 0) {
                pump(client, server, deadline);
                ::close(server);
            }
            ::close(client);
        }
    }
    // Copies bytes both ways until one side ends or fails, and then returns; run() closes both
    // sockets. There is no half-close: when one direction ends, so does the other.
    void pump(int client, int server, std::chrono::steady_clock::time_point deadline) {
        char buf[16384];
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error count as readable, so that recv reports them and the loop
                // ends. If they were skipped, poll would return at once each time and the loop
                // would spin until the deadline.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    return;
                }
                // Index 0 is the client, so the server's replies are not recorded. The bytes are
                // stored before they are passed on: whatever has reached the server is already in
                // sent_.
                if (i == 0) {
                    std::lock_guard<std::mutex> g(mu_);
                    sent_.append(buf, static_cast<std::size_t>(n));
                }
                remfile_test::send_all_fd(i == 0 ? server : client,
                                          std::string_view(buf, static_cast<std::size_t>(n)));
            }
        }
    }

    int to_port_;
    int listener_ = -1;
    // Stays 0 when the listener could not be set up.
    int port_ = 0;
    // Set by the destructor in the test's thread and read by the relay thread, hence atomic.
    std::atomic<bool> stop_{false};
    // Guards sent_, which the relay thread appends to while a test may be reading it.
    std::mutex mu_;
    std::string sent_;
    std::thread thread_;
};

// Trace of one call, through REMFILE_TRACE and a captured stderr. With
// TLS_TEST_SHOW_TRACE set the trace goes to the terminal instead (and the
// checks of its text fail), for looking into a failure.
class Trace {
  public:
    // With a server, a failing test prints the trace and the server's logs.
    explicit Trace(const ftpserv::Server *server = nullptr) : server_(server) {
        // Set before the traced calls are made; text() removes it again.
        setenv("REMFILE_TRACE", "1", 1);
        show_ = std::getenv("TLS_TEST_SHOW_TRACE") != nullptr;
        if (!show_) {
            // GoogleTest allows one stderr capture at a time, so two Trace objects must not be
            // recording together.
            testing::internal::CaptureStderr();
        }
    }
    // The first call ends the capture and switches tracing off; later calls return the same text.
    // Call it after the last library call whose trace matters, since nothing after it is recorded.
    std::string text() {
        if (!taken_) {
            text_ = show_ ? std::string() : testing::internal::GetCapturedStderr();
            taken_ = true;
            unsetenv("REMFILE_TRACE");
        }
        return text_;
    }
    // text() has to run first: it gives stderr back, and without that the output below would go
    // into the capture. It also covers a test that left early through a failed ASSERT and never
    // asked for the text.
    ~Trace() {
        text();
        if (::testing::Test::HasFailure()) {
            std::cerr << "--- client trace ---\n" << text_;
            if (server_ != nullptr) {
                for (const char *name : {"log", "tls.log"}) {
                    const auto path = server_->state / name;
                    if (std::filesystem::exists(path)) {
                        std::cerr << "--- server " << name << " ---\n" << read_file(path);
                    }
                }
            }
        }
    }

  private:
    // Not owned. The server must outlive the Trace, so tests declare it first.
    const ftpserv::Server *server_ = nullptr;
    bool show_ = false;
    bool taken_ = false;
    std::string text_;
};

// Fixture for the tests that need certificates. The library takes its settings from environment
// variables, which belong to the whole process, so SetUp and TearDown bring them to a known state
// around each test. The certificates are made when the fixture is constructed, before SetUp runs.
class TlsBase : public ::testing::Test {
  protected:
    // Pin and CA file are cleared first, so values from the environment the tests were started in
    // do not count. When the assertion on the certificates fails, GoogleTest does not run the test
    // body, but it still calls TearDown.
    void SetUp() override {
        setenv("REMFILE_REPLY_TIMEOUT", "20", 1);
        setenv("REMFILE_CONNECT_TIMEOUT", "10", 1);
        unsetenv("REMFILE_TLS_PIN");
        unsetenv("REMFILE_CA_FILE");
        ASSERT_TRUE(certs_.ok()) << "make_certs.sh failed";
        setenv("REMFILE_CA_FILE", certs_.ca().c_str(), 1);
    }
    // Sessions and the active mode are kept by the library between calls. Without this, an active
    // case would make the next test active too, and a cached session could outlast the test that
    // opened it.
    void TearDown() override {
        ftplogoff();
        ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, 0);
        unsetenv("REMFILE_TLS_PIN");
        unsetenv("REMFILE_CA_FILE");
    }

    // A vsftpd, or nullptr with skip_ set when it cannot run here.
    std::unique_ptr<ftpserv::Server> vsftpd(Tls tls, const std::string &cert = "good",
                                            bool clear_data = false, bool promiscuous = false) {
        return server(Kind::vsftpd, tls, cert, clear_data, promiscuous);
    }
    // Just ftpserv::Unavailable turns into a skip; another exception goes on to GoogleTest and
    // fails the test. The caller owns the server and holds it in a local variable, so it is gone
    // before the fixture's certificate folder.
    std::unique_ptr<ftpserv::Server> server(Kind kind, Tls tls, const std::string &cert = "good",
                                            bool clear_data = false, bool promiscuous = false) {
        try {
            return ftpserv::Server::start(kind, {.seconds = 90,
                                                 .promiscuous = promiscuous,
                                                 .tls = tls,
                                                 .cert_base = certs_.base(cert),
                                                 .clear_data_allowed = clear_data});
        } catch (const ftpserv::Unavailable &e) {
            skip_ = e.what();
            return nullptr;
        }
    }

    Certs certs_;
    TempDir local_;
    std::string skip_;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave just the helper, and the test would go on with a null server. It reads skip_, so it
// works in tests of TlsBase and its subclasses. Used in a loop, it ends the whole test.
#define SKIP_WITHOUT(server)                                                                                 \
    do {                                                                                                     \
        if (!(server)) {                                                                                     \
            GTEST_SKIP() << skip_;                                                                           \
        }                                                                                                    \
    } while (0)

std::string host_for(Tls tls, const std::string &name, int port) {
    return std::string(tls == Tls::implicit_tls ? "ftps://" : "ftpes://") + name + ":" + std::to_string(port);
}

// ---------------------------------------------------------------------------
// Every transfer function, explicit and implicit TLS, passive and active,
// content checked on both sides.

struct TransferCase {
    Kind kind;
    Tls tls;
    const char *name; // host name or IP literal the certificate must match
    // Passed on to ftpsetactivemode: 1 for active, 0 for passive data connections.
    int active;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransferCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TransferCase &c, std::ostream *os) {
    *os << (c.kind == Kind::proftpd ? "proftpd" : "vsftpd")
        << (c.tls == Tls::implicit_tls ? " ftps://" : " ftpes://") << c.name
        << (c.active ? " active" : " passive");
}

// Joins the helpers of TlsBase with GetParam(), which TEST_P needs.
class TlsTransfers : public TlsBase, public ::testing::WithParamInterface<TransferCase> {};

// The steps build on each other and cannot be reordered freely: up.bin is stored, appended to,
// fetched and listed, and the listing must hold two names, so the text file is uploaded after it.
// The trace spans all the calls and is evaluated at the end.
TEST_P(TlsTransfers, EveryTransferFunctionCarriesItsContent) {
    const TransferCase tc = GetParam();
    auto srv = server(tc.kind, tc.tls);
    SKIP_WITHOUT(srv);
    ASSERT_EQ(ftpsetactivemode(nullptr, nullptr, nullptr, nullptr, tc.active), 0);
    const std::string host = host_for(tc.tls, tc.name, srv->port);
    const char *h = host.c_str();
    const char *u = srv->user.c_str();
    const char *p = srv->password.c_str();
    const std::string data = remfile_test::all_bytes();
    write_file(local_.file("src.bin"), data);
    write_file(local_.file("tail.bin"), "-tail");

    Trace trace(srv.get());
    ASSERT_EQ(ftpput(h, u, p, "", local_.file("src.bin").c_str(), "up.bin", FTP_TYPE_BINARY), 0) << ftperrno;
    // vsftpd (strict_ssl_read_eof) reports an upload that did not end with
    // close_notify as failed.
    EXPECT_EQ(read_file(srv->root / "up.bin"), data);
    ASSERT_EQ(ftpappend(h, u, p, "", local_.file("tail.bin").c_str(), "up.bin", FTP_TYPE_BINARY), 0)
        << ftperrno;
    EXPECT_EQ(read_file(srv->root / "up.bin"), data + "-tail");
    ASSERT_EQ(ftpget(h, u, p, "", local_.file("back.bin").c_str(), "up.bin", "w", FTP_TYPE_BINARY), 0)
        << ftperrno;
    EXPECT_EQ(read_file(local_.file("back.bin")), data + "-tail");
    // The server chooses the name here. The test learns it from the listing below, as the one
    // entry that is not up.bin.
    ASSERT_EQ(ftpputunique(h, u, p, "", local_.file("tail.bin").c_str(), "u", FTP_TYPE_BINARY), 0)
        << ftperrno;
    ASSERT_EQ(ftpls(h, u, p, "", local_.file("names").c_str(), nullptr), 0) << ftperrno;
    const auto names = lines_of(read_file(local_.file("names")));
    // Fatal on purpose: names[0] and names[1] are read further down.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), "up.bin"), names.end());
    const std::string unique = names[0] == "up.bin" ? names[1] : names[0];
    EXPECT_EQ(read_file(srv->root / unique), "-tail") << unique;
    ASSERT_EQ(ftpdir(h, u, p, "", local_.file("dir").c_str(), "up.bin"), 0) << ftperrno;
    const std::string dir = read_file(local_.file("dir"));
    // all_bytes() makes 40 rounds of 256 + 6 bytes, 10480 in all, and "-tail" adds 5, so the
    // listing must show "10485 ". The space after it keeps the start of a longer number, such as
    // 104850, from matching.
    EXPECT_NE(dir.find(std::to_string(data.size() + 5) + " "), std::string::npos) << dir;
    EXPECT_NE(dir.find("up.bin"), std::string::npos) << dir;
    char pwd[200];
    ASSERT_EQ(ftppwd(h, u, p, "", pwd, sizeof pwd), 0);
    // The server presents the folder that is srv->root on disk as "/".
    EXPECT_STREQ(pwd, "/");
    // ASCII through the TLS streams: whatever the server stores, a round
    // trip gives the local text back.
    write_file(local_.file("text"), "line one\nline two\n\nend");
    ASSERT_EQ(ftpput(h, u, p, "", local_.file("text").c_str(), "text.txt", FTP_TYPE_ASCII), 0) << ftperrno;
    ASSERT_EQ(ftpget(h, u, p, "", local_.file("text.back").c_str(), "text.txt", "w", FTP_TYPE_ASCII), 0)
        << ftperrno;
    // The text ends without a newline, so a conversion that adds one at the end of the file would
    // show here.
    EXPECT_EQ(read_file(local_.file("text.back")), "line one\nline two\n\nend");

    const std::string t = trace.text();
    // Every data connection resumed a session (both servers refuse the
    // others). vsftpd hands out a fresh ticket on each data connection, so
    // one control connection serves all the calls; proftpd none on uploads,
    // so the session is opened afresh when its tickets are used up.
    auto count = [&](const std::string &what) {
        std::size_t n = 0;
        // The search goes on one character after the start of the last match and stops at npos.
        for (auto at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    if (tc.kind == Kind::vsftpd) {
        EXPECT_EQ(count(", control connection"), 1u) << t;
    } else {
        EXPECT_GE(count(", control connection"), 1u) << t;
    }
    // The eight are put, append, get, putunique, ls, dir, and the ASCII put and get. ftppwd is
    // answered on the control connection and adds none. A transfer added above changes this
    // number.
    EXPECT_EQ(count(", data connection, session reused"), 8u) << t;
    EXPECT_EQ(count("new session"), 0u) << t;
    // The text stops after the dot, so the check does not depend on which TLS 1.x version was
    // agreed.
    EXPECT_NE(t.find("remfile: TLS TLSv1."), std::string::npos) << t;
    EXPECT_NE(t.find("> PROT P"), std::string::npos) << t;
    // The trace shows the commands, so this checks that the password is kept out of it.
    EXPECT_EQ(t.find(srv->password), std::string::npos) << "password in the trace";
}

// Eight of the sixteen combinations. For each server and TLS mode, both passive and active occur,
// and both a host name and an IP address, but not each pairing of the two.
INSTANTIATE_TEST_SUITE_P(Modes, TlsTransfers,
                         ::testing::Values(TransferCase{Kind::vsftpd, Tls::explicit_tls, "localhost", 0},
                                           TransferCase{Kind::vsftpd, Tls::explicit_tls, "127.0.0.1", 1},
                                           TransferCase{Kind::vsftpd, Tls::implicit_tls, "127.0.0.1", 0},
                                           TransferCase{Kind::vsftpd, Tls::implicit_tls, "localhost", 1},
                                           TransferCase{Kind::proftpd, Tls::explicit_tls, "localhost", 0},
                                           TransferCase{Kind::proftpd, Tls::explicit_tls, "127.0.0.1", 1},
                                           TransferCase{Kind::proftpd, Tls::implicit_tls, "127.0.0.1", 0},
                                           TransferCase{Kind::proftpd, Tls::implicit_tls, "localhost", 1}),
                         [](const auto &param_info) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique, so the dotted address cannot be used itself. The first
                             // letter tells the two apart: 'l' for localhost gives "_name",
                             // otherwise "_ip". The first case becomes
                             // vsftpd_explicit_passive_name.
                             const TransferCase &c = param_info.param;
                             return std::string(c.kind == Kind::proftpd ? "proftpd_" : "vsftpd_") +
                                    std::string(c.tls == Tls::implicit_tls ? "implicit" : "explicit") +
                                    (c.active ? "_active" : "_passive") +
                                    (c.name[0] == 'l' ? "_name" : "_ip");
                         });

// ---------------------------------------------------------------------------
// Servers that must not be accepted: FTPCONNECT, a trace line that says why,
// and nothing but the TLS handshake on the wire (no USER, no password).

struct RefusalCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *label;
    Kind kind;
    Tls tls;
    // Name of the certificate the server presents, as Certs::base() takes it.
    const char *cert;
    // What the client asks for, and so what the certificate is checked against. Both values used
    // reach the relay on this machine.
    const char *host_name;
    const char *pin_of; // REMFILE_TLS_PIN from this certificate's key, or null
    const char *why;    // in the trace line
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.label;
}

class TlsRefusals : public TlsBase, public ::testing::WithParamInterface<RefusalCase> {};

// Three witnesses are asked after the failed upload: the client's trace for the reason, the relay
// for the raw bytes, and the server's own log and folder. The relay passes bytes on unchanged, and
// the port is not part of the name check, so the TLS result is the same as without it.
TEST_P(TlsRefusals, ServerNotAcceptedAndNothingSecretSent) {
    const RefusalCase rc = GetParam();
    auto srv = server(rc.kind, rc.tls, rc.cert);
    SKIP_WITHOUT(srv);
    if (rc.pin_of != nullptr) {
        // The pin belongs to a different key than the one the server presents. TearDown removes
        // the variable.
        setenv("REMFILE_TLS_PIN", certs_.pin(rc.pin_of).c_str(), 1);
    }
    Relay relay(srv->port);
    ASSERT_GT(relay.port(), 0);
    const std::string host = host_for(rc.tls, rc.host_name, relay.port());
    write_file(local_.file("f"), "secret content");
    // Made without the server, so a failure prints the client's trace alone.
    Trace trace;
    EXPECT_EQ(ftpput(host.c_str(), srv->user.c_str(), srv->password.c_str(), "", local_.file("f").c_str(),
                     "f", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);
    const std::string t = trace.text();
    EXPECT_NE(t.find(rc.why), std::string::npos) << t;
    EXPECT_EQ(t.find(srv->password), std::string::npos);
    ftplogoff();
    const std::string wire = relay.sent();
    // Searching the raw bytes finds clear text only. A log-on sent inside the TLS session would
    // not show here, which is why the server's log is searched as well.
    EXPECT_EQ(wire.find(srv->user), std::string::npos) << "user name sent";
    EXPECT_EQ(wire.find(srv->password), std::string::npos) << "password sent";
    EXPECT_EQ(wire.find("secret content"), std::string::npos);
    // The server's own record agrees: no command after AUTH TLS reached it.
    const std::string log = read_file(srv->log());
    EXPECT_EQ(log.find("USER"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(srv->root / "f"));
}

// Except for "pin mismatch", the reasons are OpenSSL's own wording for certificate errors, so they
// depend on the library's texts. It reports names and addresses separately: the same "wrongname"
// certificate gives "hostname mismatch" for localhost and "IP address mismatch" for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsRefusals,
    ::testing::Values(RefusalCase{"wrong_name", Kind::vsftpd, Tls::explicit_tls, "wrongname", "localhost",
                                  nullptr, "hostname mismatch"},
                      RefusalCase{"wrong_ip", Kind::vsftpd, Tls::implicit_tls, "wrongname", "127.0.0.1",
                                  nullptr, "IP address mismatch"},
                      RefusalCase{"expired", Kind::vsftpd, Tls::explicit_tls, "expired", "localhost", nullptr,
                                  "certificate has expired"},
                      RefusalCase{"expired_implicit", Kind::vsftpd, Tls::implicit_tls, "expired", "127.0.0.1",
                                  nullptr, "certificate has expired"},
                      RefusalCase{"self_signed", Kind::vsftpd, Tls::explicit_tls, "selfsigned", "localhost",
                                  nullptr, "self-signed certificate"},
                      RefusalCase{"unknown_ca", Kind::vsftpd, Tls::explicit_tls, "unknownca", "localhost",
                                  nullptr, "unable to get local issuer certificate"},
                      RefusalCase{"pin_mismatch_self_signed", Kind::vsftpd, Tls::explicit_tls, "selfsigned",
                                  "localhost", "good", "pin mismatch"},
                      // A pin decides alone: a good chain does not make up for a wrong pin.
                      RefusalCase{"pin_mismatch_good_chain", Kind::vsftpd, Tls::implicit_tls, "good",
                                  "localhost", "selfsigned", "pin mismatch"},
                      RefusalCase{"proftpd_wrong_name", Kind::proftpd, Tls::explicit_tls, "wrongname",
                                  "localhost", nullptr, "hostname mismatch"},
                      RefusalCase{"proftpd_expired_implicit", Kind::proftpd, Tls::implicit_tls, "expired",
                                  "127.0.0.1", nullptr, "certificate has expired"},
                      RefusalCase{"proftpd_unknown_ca", Kind::proftpd, Tls::explicit_tls, "unknownca",
                                  "localhost", nullptr, "unable to get local issuer certificate"},
                      RefusalCase{"proftpd_pin_mismatch", Kind::proftpd, Tls::implicit_tls, "selfsigned",
                                  "localhost", "good", "pin mismatch"}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

TEST_F(TlsBase, WildcardCountsOnlyAsAWholeLabel) {
    // No name with more than one label reaches 127.0.0.1 here, so the
    // handshake runs on a socket connected by hand, for a context made
    // for the name the certificate is checked against.
    struct Case {
        const char *cert;
        const char *name;
        bool accepted;
    };
    // The first and third cases use the same certificate: its wildcard stands for one label, so
    // foo.rv.test fits and a.foo.rv.test, with one label more, does not. The second case has a
    // wildcard that is just part of a label, which must not match.
    for (const Case &c : {Case{"wholewild", "foo.rv.test", true}, Case{"partialwild", "foo.rv.test", false},
                          Case{"wholewild", "a.foo.rv.test", false}}) {
        SCOPED_TRACE(std::string(c.cert) + " for " + c.name);
        // Implicit TLS, because the handshake then starts with the first byte. With explicit TLS
        // the test would first have to read the greeting and send AUTH TLS on its hand-made
        // socket.
        auto srv = vsftpd(Tls::implicit_tls, c.cert);
        SKIP_WITHOUT(srv);
        const int fd = remfile_test::Peer::connect_to("127.0.0.1", srv->port);
        ASSERT_GE(fd, 0);
        bool accepted = false;
        std::string why;
        try {
            // The name given here is the one the certificate is checked against; the address was
            // settled by the socket above. A refusal may come as an exception or as a null result,
            // and both leave `accepted` false.
            auto ctx = remfile::TlsContext::create(c.name);
            accepted = ctx->connect(remfile::Fd(fd), false, 10000, FTPCONNECT) != nullptr;
        } catch (const std::exception &e) {
            why = e.what();
        }
        EXPECT_EQ(accepted, c.accepted) << why;
        if (!c.accepted) {
            // Makes sure the refusal is about the name and not, for instance, a connection that
            // failed.
            EXPECT_NE(why.find("hostname mismatch"), std::string::npos) << why;
        }
    }
}

TEST_F(TlsBase, PinAcceptsASelfSignedServerWhateverItsName) {
    auto srv = vsftpd(Tls::explicit_tls, "selfsigned");
    SKIP_WITHOUT(srv);
    // With no CA file set, nothing but the pin can make this certificate acceptable.
    unsetenv("REMFILE_CA_FILE");
    // openssl's own fingerprint format, colons and capitals, works as well.
    std::string pin = certs_.pin("selfsigned");
    std::string colons = "SHA256:";
    // "sha256:" has 7 characters, so the hex digits start at index 7. With 64 digits the text is
    // 71 long and the last pair starts at 69; 69 + 2 is not below 71, so no colon follows it.
    for (std::size_t i = 7; i < pin.size(); i += 2) {
        colons += pin.substr(i, 2) + (i + 2 < pin.size() ? ":" : "");
    }
    for (const std::string &p : {pin, colons}) {
        setenv("REMFILE_TLS_PIN", p.c_str(), 1);
        // 127.0.0.1 is not in the certificate: with a pin the name is not checked.
        const std::string host = "ftpes://127.0.0.1:" + std::to_string(srv->port);
        // The content differs for each form of the pin, so the second upload cannot pass on the
        // file the first one left.
        write_file(local_.file("f"), "pinned " + p);
        ASSERT_EQ(ftpput(host.c_str(), srv->user.c_str(), srv->password.c_str(), "", local_.file("f").c_str(),
                         "f", FTP_TYPE_BINARY),
                  0)
            << ftperrno << " with " << p;
        EXPECT_EQ(read_file(srv->root / "f"), "pinned " + p);
        // Ends the cached session, so the next call has to connect and judge the certificate
        // again. That holds for the second pin and also for the check without a pin below.
        ftplogoff();
    }
    // Without the pin the same server is refused.
    unsetenv("REMFILE_TLS_PIN");
    const std::string host = "ftpes://localhost:" + std::to_string(srv->port);
    EXPECT_EQ(ftpput(host.c_str(), srv->user.c_str(), srv->password.c_str(), "", local_.file("f").c_str(),
                     "f", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);
}

TEST_F(TlsBase, UnusableSettingsFailBeforeConnecting) {
    // A server that would answer: the settings fail the call before it is
    // reached at all.
    remfile_test::ScriptedServer server({}, 3000);
    const std::string host = "ftpes://" + server.host();
    // In turn: too few digits, an algorithm that is not accepted, the right length with one
    // character that is not hexadecimal, and a CA file that does not exist. Each must be an error
    // and not be passed over as if it were unset.
    for (const auto &[var, value] : std::vector<std::pair<const char *, std::string>>{
             {"REMFILE_TLS_PIN", "sha256:abcd"},
             {"REMFILE_TLS_PIN", "md5:" + std::string(64, 'a')},
             {"REMFILE_TLS_PIN", "sha256:" + std::string(63, 'a') + "g"},
             {"REMFILE_CA_FILE", local_.file("no-such-ca.pem")}}) {
        setenv(var, value.c_str(), 1);
        EXPECT_EQ(ftpdelete(host.c_str(), "u", "p", "", "x"), -1) << var << "=" << value;
        EXPECT_EQ(ftperrno, FTPCONNECT) << var << "=" << value;
        unsetenv(var);
        // The last entry overwrites this variable and the line above removes it, so it is set
        // again after each round.
        setenv("REMFILE_CA_FILE", certs_.ca().c_str(), 1);
    }
    // The error code alone would also fit a failed connection; that no session was started shows
    // the call ended earlier.
    EXPECT_EQ(server.sessions_started(), 0);
}

// ---------------------------------------------------------------------------
// No downgrade: a server without TLS on ftpes:// ends the call before USER.

TEST_F(TlsBase, ServerWithoutTlsGetsNoLogin) {
    using remfile_test::Peer;
    // Four ways in which a server can fail to start TLS after a normal greeting. The first three
    // go on to read one more command, so a log-on sent in spite of the failure would end up in
    // received().
    const std::vector<std::pair<const char *, remfile_test::ScriptedServer::Script>> cases = {
        {"refuses AUTH TLS",
         [](Peer &p) {
             p.reply("220 plain only");
             p.expect("AUTH TLS");
             p.reply("500 AUTH not understood.");
             p.command(2000);
         }},
        {"says 234 but speaks no TLS",
         [](Peer &p) {
             p.reply("220 plain only");
             p.expect("AUTH TLS");
             p.reply("234 Go ahead.");
             // A TLS record starts with a type byte, 22 for handshake messages, while this text
             // starts with the character '3', which is 51. The client's handshake must fail on it
             // instead of reading a reply.
             p.send("331 This is not a TLS record.\r\n");
             p.command(2000);
         }},
        {"injects a reply behind 234",
         [](Peer &p) {
             p.reply("220 plain only");
             p.expect("AUTH TLS");
             // Both replies go out in one send, so the 230 can already be in the client's buffer
             // when the handshake starts. Text that came before TLS must not be taken later for
             // the answer to a command sent inside it.
             p.send("234 Go ahead.\r\n230 Logged in.\r\n");
             p.command(2000);
         }},
        {"closes at AUTH TLS",
         [](Peer &p) {
             p.reply("220 plain only");
             p.expect("AUTH TLS");
             p.hang_up();
         }},
    };
    for (const auto &[label, script] : cases) {
        remfile_test::ScriptedServer server({script}, 10000);
        const std::string host = "ftpes://" + server.host();
        EXPECT_EQ(ftpdelete(host.c_str(), "alice", "pw-not-in-clear", "", "x"), -1) << label;
        EXPECT_EQ(ftperrno, FTPCONNECT) << label;
        ftplogoff();
        // Waits for the script to finish before its record is read, so that received() is
        // complete.
        server.join();
        for (const std::string &line : server.received()) {
            EXPECT_EQ(line.find("alice"), std::string::npos) << label << ": " << line;
            EXPECT_EQ(line.find("pw-not-in-clear"), std::string::npos) << label << ": " << line;
        }
    }
}

TEST_F(TlsBase, PlainVsftpdOnFtpesIsRefusedAndPlainSessionNotReused) {
    auto srv = vsftpd(Tls::none);
    SKIP_WITHOUT(srv);
    write_file(local_.file("f"), "x");
    // The plain session works and is cached...
    const std::string plain = "127.0.0.1:" + std::to_string(srv->port);
    ASSERT_EQ(ftpput(plain.c_str(), srv->user.c_str(), srv->password.c_str(), "", local_.file("f").c_str(),
                     "f", FTP_TYPE_BINARY),
              0)
        << ftperrno;
    // ...but the same server asked for by ftpes:// is a different session,
    // and this server has no TLS (vsftpd answers AUTH TLS with 530).
    const std::string tls = "ftpes://127.0.0.1:" + std::to_string(srv->port);
    // Address, user and password are the same as in the upload above; the scheme is the one
    // difference. A session cache that ignored it would send this delete over the plain
    // connection.
    EXPECT_EQ(ftpdelete(tls.c_str(), srv->user.c_str(), srv->password.c_str(), "", "f"), -1);
    EXPECT_EQ(ftperrno, FTPCONNECT);
    // The file would be gone if the delete had run on the cached plain session.
    EXPECT_TRUE(std::filesystem::exists(srv->root / "f"));
}

TEST_F(TlsBase, UnknownSchemeSendsNothing) {
    remfile_test::ScriptedServer server({}, 2000);
    for (const char *scheme : {"scp://", "http://", "ftpx://", "://"}) {
        const std::string host = scheme + server.host();
        EXPECT_EQ(ftpdelete(host.c_str(), "u", "p", "", "x"), -1) << scheme;
        // FTPHOST and not FTPCONNECT: the host text itself is turned down. The last entry is an
        // empty scheme.
        EXPECT_EQ(ftperrno, FTPHOST) << scheme;
    }
    EXPECT_EQ(server.sessions_started(), 0);
}

// ---------------------------------------------------------------------------
// Secrets on the wire of a working TLS session.

TEST_F(TlsBase, SuccessfulSessionSendsOnlyAuthTlsInClear) {
    auto srv = vsftpd(Tls::explicit_tls);
    SKIP_WITHOUT(srv);
    Relay relay(srv->port);
    const std::string host = "ftpes://localhost:" + std::to_string(relay.port());
    write_file(local_.file("f"), "file content");
    ASSERT_EQ(ftpput(host.c_str(), srv->user.c_str(), srv->password.c_str(), "", local_.file("f").c_str(),
                     "f", FTP_TYPE_BINARY),
              0)
        << ftperrno;
    ftplogoff();
    const std::string wire = relay.sent();
    // rfind with position 0 tests for a prefix: it matches at the very start or not at all.
    EXPECT_EQ(wire.rfind("AUTH TLS\r\n", 0), 0u) << "the only clear text comes first";
    EXPECT_EQ(wire.find(srv->user), std::string::npos);
    EXPECT_EQ(wire.find(srv->password), std::string::npos);
    // The upload succeeded, so USER and STOR were sent. That they are absent from the raw bytes
    // shows they went out encrypted.
    EXPECT_EQ(wire.find("USER"), std::string::npos);
    EXPECT_EQ(wire.find("STOR"), std::string::npos);
    EXPECT_EQ(read_file(srv->root / "f"), "file content");
}

// ---------------------------------------------------------------------------
// Server to server between two TLS servers: PROT C for the copy.

TEST_F(TlsBase, ProxyBetweenTlsServersUsesClearDataForTheCopy) {
    // The last two arguments allow PROT C and turn on promiscuous mode. The second is needed
    // because the data connection runs between the two servers: its peer is not the client that
    // holds the control connection, which vsftpd refuses by default.
    auto dst = vsftpd(Tls::explicit_tls, "good", true, true);
    SKIP_WITHOUT(dst);
    auto src = vsftpd(Tls::implicit_tls, "good", true, true);
    SKIP_WITHOUT(src);
    const std::string data = remfile_test::all_bytes();
    write_file(src->root / "from.bin", data);
    const std::string h1 = "ftpes://localhost:" + std::to_string(dst->port);
    const std::string h2 = "ftps://127.0.0.1:" + std::to_string(src->port);
    Trace trace;
    // The receiving server comes first and the sending one second, and the file names follow the
    // same order: to.bin, then from.bin.
    ASSERT_EQ(ftpproxy(h1.c_str(), dst->user.c_str(), dst->password.c_str(), nullptr, h2.c_str(),
                       src->user.c_str(), src->password.c_str(), nullptr, "to.bin", "from.bin",
                       FTP_TYPE_BINARY),
              0)
        << ftperrno;
    EXPECT_EQ(read_file(dst->root / "to.bin"), data);
    const std::string t = trace.text();
    auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (auto at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // One for each of the two servers. PROT P comes twice for each, which makes four; without the
    // second one, a later transfer on the same session would run in clear.
    EXPECT_EQ(count("> PROT C"), 2u) << t;
    EXPECT_EQ(count("> PROT P"), 4u) << t; // after log-on, and back after the copy
    EXPECT_EQ(t.find(dst->password), std::string::npos);
}

TEST_F(TlsBase, ProxyToServerThatRefusesClearDataIsThirdPartyRefusal) {
    // The source below does allow clear data, so the refusal can come from this side alone.
    auto dst = vsftpd(Tls::explicit_tls, "good", false, true); // PROT C refused
    SKIP_WITHOUT(dst);
    auto src = vsftpd(Tls::explicit_tls, "good", true, true);
    SKIP_WITHOUT(src);
    write_file(src->root / "from.bin", "data");
    const std::string h1 = "ftpes://localhost:" + std::to_string(dst->port);
    const std::string h2 = "ftpes://localhost:" + std::to_string(src->port);
    EXPECT_EQ(ftpproxy(h1.c_str(), dst->user.c_str(), dst->password.c_str(), nullptr, h2.c_str(),
                       src->user.c_str(), src->password.c_str(), nullptr, "to.bin", "from.bin",
                       FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPPROXYTHIRD);
    // The target has not even an empty file, so the call ended before anything was stored.
    EXPECT_FALSE(std::filesystem::exists(dst->root / "to.bin"));
}

// ---------------------------------------------------------------------------
// A TLS data connection that stops without close_notify is a broken
// transfer, even when the server then says "226".

class TlsCutServer {
  public:
    // Starts the Python server as a child process and learns its port from a file the child
    // writes. The paths are set before the fork, so parent and child agree on them. If the server
    // does not come up, port_ stays 0, which the tests assert against.
    TlsCutServer(const std::string &cert_base, long size, long cut, std::vector<std::string> options = {}) {
        port_file_ = dir_.file("port");
        log_ = dir_.file("log");
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<std::string> args{"python3",      TLS_CUT_SERVER,
                                          "--cert",       cert_base,
                                          "--port-file",  port_file_,
                                          "--log",        log_,
                                          "--size",       std::to_string(size),
                                          "--cut",        std::to_string(cut),
                                          "--time-limit", "30"};
            // Has to come before argv is filled: argv points into the strings of `args`, and
            // growing the vector afterwards could move them.
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char *> argv;
            for (std::string &a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            // Reached when execv fails. _exit skips the exit handlers and the flushing of stdio
            // buffers, which are copies of the parent's and must not run twice.
            _exit(127);
        }
        // Up to 200 waits of 25 ms, so five seconds at the most.
        for (int i = 0; i < 200 && !std::filesystem::exists(port_file_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (std::filesystem::exists(port_file_)) {
            port_ = std::stoi(first_line(port_file_));
        }
    }
    ~TlsCutServer() {
        // When fork fails, pid_ is -1, and kill(-1, ...) would signal each process this user may
        // signal. Waiting for the child leaves no zombie and makes sure it is gone before dir_
        // removes its files.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string log() const { return read_file(log_); }

  private:
    TempDir dir_;
    std::string port_file_;
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(TlsBase, DataHandshakeBeforeOrAfterTheReply) {
    constexpr long size = 300000;
    std::string expected;
    // Adds whole blocks of 256 and then trims: 1172 rounds make 300032 bytes, and resize drops the
    // last 32. This must match the bytes the server makes up for its download.
    while (expected.size() < static_cast<std::size_t>(size)) {
        for (int b = 0; b < 256; ++b) {
            expected += static_cast<char>(b);
        }
    }
    expected.resize(size);
    for (const bool before : {false, true}) {
        std::vector<std::string> options{"--close-notify"};
        if (before) {
            options.emplace_back("--tls-before-reply");
        }
        // The cut is at the full size and close_notify is sent, so this is a complete download
        // that ends properly; what varies is the moment of the handshake.
        TlsCutServer server(certs_.base("good"), size, size, options);
        ASSERT_GT(server.port(), 0);
        const std::string host = "ftps://localhost:" + std::to_string(server.port());
        EXPECT_EQ(ftpget(host.c_str(), "u", "pw", "", local_.file("got").c_str(), "f", "w", FTP_TYPE_BINARY),
                  0)
            << "handshake before the reply: " << before << ", ftperrno " << ftperrno;
        EXPECT_EQ(read_file(local_.file("got")), expected) << "handshake before the reply: " << before;
        // A refused command, with a ClientHello already out on the data
        // connection, is a refusal and not a data connection failure.
        EXPECT_EQ(
            ftpget(host.c_str(), "u", "pw", "", local_.file("m").c_str(), "missing", "w", FTP_TYPE_BINARY),
            -1);
        // This call uses the session left by the download, so it also shows that the control
        // connection is still in step after the transfer.
        EXPECT_EQ(ftperrno, FTPCOMMAND);
        ftplogoff();
    }
}

TEST_F(TlsBase, DownloadWithoutCloseNotifyIsAborted) {
    constexpr long size = 1 << 20;
    // Once in the middle and once after the last byte. In the second case all 1048576 bytes arrive
    // and just close_notify is missing; the client cannot tell that from a shortened file, so it
    // has to fail as well.
    for (const long cut : {size / 2, size}) {
        TlsCutServer server(certs_.base("good"), size, cut);
        ASSERT_GT(server.port(), 0);
        const std::string host = "ftps://localhost:" + std::to_string(server.port());
        EXPECT_EQ(ftpget(host.c_str(), "u", "pw", "", local_.file("got").c_str(), "f", "w", FTP_TYPE_BINARY),
                  -1)
            << "cut at " << cut;
        EXPECT_EQ(ftperrno, FTPABORT) << "cut at " << cut;
        ftplogoff();
        // Shows that the download was really asked for, so the error comes from the transfer and
        // not from the log-on.
        EXPECT_NE(server.log().find("RETR f"), std::string::npos) << server.log();
    }
}

// The kernel lists the children started by the process's main thread, separated by spaces. If the
// process is gone or the file cannot be opened, the result is empty.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    pid_t child = 0;
    while (in >> child) {
        out.push_back(child);
    }
    return out;
}

TEST_F(TlsBase, ServerKilledMidTransferIsAborted) {
    // 200 KB/s for 2 MB: ten seconds of transfer, of which the server
    // lives one.
    std::unique_ptr<ftpserv::Server> srv;
    // Started directly, because the fixture's helper has no parameter for the rate limit.
    try {
        srv = ftpserv::Server::start(
            Kind::vsftpd,
            {.seconds = 90, .tls = Tls::explicit_tls, .cert_base = certs_.base("good"), .max_rate = 200000});
    } catch (const ftpserv::Unavailable &e) {
        GTEST_SKIP() << e.what();
    }
    write_file(srv->root / "big", std::string(2 << 20, 'b'));
    // vsftpd runs each session in a process group of its own, below the
    // listener (the one child of the group leader in the pid file).
    const pid_t leader = std::stoi(first_line((srv->state / "pid").string()));
    std::thread killer([&] {
        // The session processes exist only once the client has connected, so they are looked up
        // after the wait and not before it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (const pid_t listener : children_of(leader)) {
            // The negative number in the kill below addresses the whole process group of the
            // session. The listener itself is left alone.
            for (const pid_t session : children_of(listener)) {
                ::kill(-session, SIGKILL);
            }
        }
    });
    const std::string host = "ftpes://localhost:" + std::to_string(srv->port);
    const int rc = ftpget(host.c_str(), srv->user.c_str(), srv->password.c_str(), "",
                          local_.file("big").c_str(), "big", "w", FTP_TYPE_BINARY);
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // program.
    killer.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ftperrno, FTPABORT);
}

// ---------------------------------------------------------------------------
// The host texts and the pin, as parsed.

TEST(TlsTexts, SchemesPortsAndSecurity) {
    using remfile::Security;
    struct Case {
        const char *text;
        const char *node;
        const char *service;
        Security security;
    };
    for (const Case &c : {
             Case{"ftp://h", "h", "21", Security::Plain},
             Case{"FTP://h:2121/", "h", "2121", Security::Plain},
             Case{"ftpes://h", "h", "21", Security::ExplicitTls},
             Case{"FtpES://h:990", "h", "990", Security::ExplicitTls},
             Case{"ftps://h", "h", "990", Security::ImplicitTls},
             Case{"ftps://h:2990", "h", "2990", Security::ImplicitTls},
             Case{"ftps://[::1]", "::1", "990", Security::ImplicitTls},
             Case{"ftpes://[::1]:21/", "::1", "21", Security::ExplicitTls},
             Case{"ftps://127.0.0.1", "127.0.0.1", "990", Security::ImplicitTls},
             Case{"sftp://h", "h", "22", Security::Ssh},
             Case{"SFTP://[::1]:2222/", "::1", "2222", Security::Ssh},
             Case{"sftp://h:ssh", "h", "ssh", Security::Ssh},
             Case{"h:21", "h", "21", Security::Plain},
         }) {
        const auto h = remfile::parse_host_text(c.text);
        EXPECT_EQ(h.node, c.node) << c.text;
        EXPECT_EQ(h.service, c.service) << c.text;
        EXPECT_EQ(h.security, c.security) << c.text;
    }
    // These are an unknown scheme, a missing slash, no host (twice), a path behind the host, an
    // empty scheme, port 0 and a space in the host.
    for (const char *bad :
         {"scp://h", "ftpes:/h", "ftps://", "ftps:///", "ftpes://h/dir", "://h", "ftps://h:0", "ftp:// h"}) {
        EXPECT_THROW(remfile::parse_host_text(bad), std::exception) << bad;
    }
}

TEST(TlsTexts, PinForms) {
    // 64 digits for 32 bytes, with small letters in the first half and capitals in the second, so
    // both cases are read.
    const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto pin = remfile::parse_tls_pin("sha256:" + hex64);
    ASSERT_TRUE(pin);
    EXPECT_EQ((*pin)[0], 0x00);
    EXPECT_EQ((*pin)[1], 0x11);
    // The last byte comes from digits 62 and 63, "FF".
    EXPECT_EQ((*pin)[31], 0xff);
    std::string colons;
    for (std::size_t i = 0; i < hex64.size(); i += 2) {
        // A colon goes before each pair except the first: 32 pairs and 31 colons.
        colons += (i ? ":" : "") + hex64.substr(i, 2);
    }
    EXPECT_EQ(remfile::parse_tls_pin("SHA256:" + colons), pin);
    // Unlike a bad host text, a bad pin gives an empty result and no exception. Among these are 31
    // and 33 bytes instead of 32, another algorithm, 64 characters with one that is not a hex
    // digit, and colons at the start or end of the digits.
    for (const std::string &bad : std::vector<std::string>{
             std::string(""), "sha256:", "sha256:" + hex64.substr(2), "sha256:" + hex64 + "00",
             "sha1:" + hex64, "sha256:" + hex64.substr(1) + "x", ":" + hex64, "sha256::" + hex64,
             "sha256:" + colons + ":"}) {
        EXPECT_FALSE(remfile::parse_tls_pin(bad)) << bad;
    }
}

} // namespace
