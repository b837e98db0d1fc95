// remfile over sftp:// against real SSH servers on 127.0.0.1: OpenSSH's
// sshd (internal-sftp, a temporary system user) and asyncssh, started by
// ftpserv.sh with fresh host keys. ssh-keygen is the oracle for
// fingerprints and hashed known_hosts lines, ssh-agent holds keys for the
// agent log-on. Every case runs with a HOME of its own, so no key or
// known_hosts file of the machine's user takes part.
#include "ftpserv.h"
#include "remfile.h"
#include "sftp_known_hosts.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using remfile_test::read_file;
using remfile_test::TempDir;
using remfile_test::write_file;

// Hands cmd to the shell, so redirections and pipes work in it, and returns what it wrote to
// stdout. The exit status is dropped and a failed popen gives an empty string, so a caller learns
// of a failure from the text or the files it expected.
std::string run(const std::string &cmd) {
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        // fread gives 0 at the end of the output; appending by count keeps NUL bytes in it.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        (void)::pclose(p);
    }
    return out;
}

// Fetches the library's text for the latest failure. The cases call it right after the entry they
// test, before another entry runs.
std::string reason() {
    char buf[1024];
    ftperrortext(buf, sizeof buf);
    return buf;
}

// The environment variables a case sets, restored when it ends.
class Env {
  public:
    ~Env() {
        // The second member of the pair tells "was set" from "was not set", so a variable that did
        // not exist before the test is removed again and not left behind as an empty string.
        for (auto &[name, old] : saved_) {
            if (old.second) {
                ::setenv(name.c_str(), old.first.c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string &name, const std::string &value) {
        // Only the first change of a name records the old value. SetUp sets REMFILE_REPLY_TIMEOUT
        // to "20" and a test may then set "5": without this check the destructor would put back
        // "20", not what was there before the test.
        if (saved_.find(name) == saved_.end()) {
            const char *v = std::getenv(name.c_str());
            saved_[name] = {v != nullptr ? v : "", v != nullptr};
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Goes through set() so that the old value is recorded before the variable is removed.
    void unset(const std::string &name) {
        set(name, "");
        ::unsetenv(name.c_str());
    }

  private:
    // Name, then the value before the first change and whether the variable existed at all.
    std::map<std::string, std::pair<std::string, bool>> saved_;
};

// ssh-agent on a socket of the test's own, in the foreground (-D) as our
// child, so it is ended by its pid and reaped here, not left to init.
class Agent {
  public:
    // Starts the agent and waits until its socket shows up. socket_ is built before the fork, so
    // the child's command line and the parent's checks use the same path. Whether it worked is
    // told by running(), not by an exception.
    explicit Agent(const std::filesystem::path &dir) : socket_((dir / "agent.sock").string()) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // In the child: its output goes to /dev/null to stay out of the test's own. If
            // ssh-agent cannot be executed the child leaves through _exit, which runs none of the
            // exit handlers it inherited from the test program.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Up to 100 rounds of 50 ms, so about 5 seconds at most. After a failed fork pid_ is -1
        // and the loop does not run.
        for (int i = 0; pid_ > 0 && i < 100 && !std::filesystem::exists(socket_); ++i) {
            ::usleep(50000);
        }
    }
    // The pid check matters: kill() with -1 would signal every process this user may signal. The
    // waitpid call reaps the child, so no zombie is left.
    ~Agent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and two destructors would kill and reap it.
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;
    // A child whose exec failed never makes the socket, so this stays false for a machine without
    // ssh-agent.
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    const std::string &socket() const { return socket_; }

  private:
    std::string socket_;
    // -1 is also what a failed fork returns, so a value above 0 means there is a child to end.
    pid_t pid_ = -1;
};

// The fixture below nearly all server tests. SetUp starts a server as kind() and options()
// describe it and points the client's environment at it; a derived class changes the server by
// overriding those two functions.
class SftpServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops a session this thread may still hold from an earlier test, so the first call of
        // the new test has to connect to its own server.
        ftplogoff();
        try {
            // A server that cannot be had on this machine skips the test. srv_ is then null, but
            // googletest does not run the body after a skip in SetUp, and TearDown does not touch
            // srv_.
            srv_ = ftpserv::Server::start(kind(), options());
        } catch (const ftpserv::Unavailable &e) {
            GTEST_SKIP() << e.what();
        }
        // From here to the end of SetUp, settings of the machine's user are replaced or removed; a
        // case then sets just the variables it is about. Env puts the old values back.
        env_.set("HOME", home_.path().string());
        env_.unset("SSH_AUTH_SOCK");
        env_.unset("REMFILE_SSH_HOSTKEY");
        env_.unset("REMFILE_SSH_ACCEPT_NEW");
        env_.unset("REMFILE_SSH_KEY");
        env_.unset("REMFILE_SSH_KEY_PASSPHRASE");
        env_.set("REMFILE_KNOWN_HOSTS", (srv_->state / "known_hosts").string());
        // An upper bound for a server that hangs. The deadline tests set a shorter one over it.
        env_.set("REMFILE_REPLY_TIMEOUT", "20");
    }
    void TearDown() override { ftplogoff(); }
    virtual ftpserv::Kind kind() const { return ftpserv::Kind::sshd; }
    virtual ftpserv::Options options() const { return {}; }

    // The port belongs to the server started for this test, so the text must be made after SetUp.
    std::string host() const { return "sftp://127.0.0.1:" + std::to_string(srv_->port); }
    // Puts a small file as "probe.txt"; 0 or -1 as the entry answers.
    int put_probe(const char *password) {
        // The local file is written anew on each call, so the function can be used several times
        // in a test, also with different passwords.
        write_file(local_.file("probe.txt"), "probe\n");
        return ftpput(host().c_str(), srv_->user.c_str(), password, "", local_.file("probe.txt").c_str(),
                      "probe.txt", FTP_TYPE_BINARY);
    }
    // Cuts the fingerprint out of the line ssh-keygen -l prints: "256 SHA256:abc host (ED25519)"
    // gives "SHA256:abc". The result is empty when there is no such text, for example when the key
    // file is missing.
    std::string fingerprint(const char *type = "ed25519") const {
        const std::string out =
            run("ssh-keygen -lf " + (srv_->state / ("host_" + std::string(type) + ".pub")).string());
        const auto b = out.find("SHA256:");
        return b == std::string::npos ? std::string() : out.substr(b, out.find(' ', b) - b);
    }
    // A key pair made by ssh-keygen and taken by the server.
    std::string authorized_key(const std::string &name, const std::string &passphrase) {
        // Makes the pair in local_, appends the public half to the server's authorized_keys and
        // returns the path of the private half. The single quotes keep a passphrase with a space,
        // such as "open sesame", one argument; an empty one leaves the key unencrypted.
        const std::string path = local_.file(name);
        run("ssh-keygen -q -t ed25519 -C test -N '" + passphrase + "' -f " + path);
        run("cat " + path + ".pub >> " + (srv_->state / "authorized_keys").string());
        return path;
    }

    // Members are destroyed in reverse order: env_ first, so HOME and the other variables are
    // restored before the folders they name go away, and the server last.
    std::unique_ptr<ftpserv::Server> srv_;
    TempDir home_;
    TempDir local_;
    Env env_;
};

// ---------------------------------------------------------------------------
// The table of host keys and log-ons.

struct KeyCase {
    // Also becomes the googletest name of the case, so it may hold letters, digits and underscores
    // only. Case compares it as well, to find the AcceptNew row.
    const char *name;
    // Prepares the case: environment and files. Returns the password to
    // log on with ("" for keys).
    std::string (*prepare)(SftpServer &, Env &, TempDir &, const std::string &password);
    int expect;            // 0, or the ftperrno of the failure
    const char *in_reason; // a text the failure reason must hold ("" for success)
};

// Runs one KeyCase per test. The using declarations make two protected helpers of the fixture
// public, since the functions in the table are not members and could not call them otherwise.
class SftpKeys : public SftpServer, public ::testing::WithParamInterface<KeyCase> {
  public:
    // The test's own view of the fixture, for the table's functions.
    ftpserv::Server &server() { return *srv_; }
    // Builds a complete line for the server's key of the given type. The address is in brackets
    // because the port is not 22, and the newline at the end comes from the output of cut, so
    // lines can be joined without adding one.
    std::string known_hosts_line(const char *type) const {
        return "[127.0.0.1]:" + std::to_string(srv_->port) + " " +
               run("cut -d' ' -f1,2 " + (srv_->state / ("host_" + std::string(type) + ".pub")).string());
    }
    using SftpServer::authorized_key;
    using SftpServer::fingerprint;
};

// KeyCase is declared before SftpKeys and so names the base class in its function type. The cast
// back is valid because the table's functions are called from the SftpKeys test alone, with its
// own object.
SftpKeys &self(SftpServer &s) {
    return static_cast<SftpKeys &>(s);
}

// Replaces the known_hosts file SetUp had chosen with one in the case's own folder, so that the
// given text is what the client finds on file.
std::string own_known_hosts(Env &env, TempDir &dir, const std::string &text) {
    const std::string file = dir.file("known_hosts");
    write_file(file, text);
    env.set("REMFILE_KNOWN_HOSTS", file);
    return file;
}

// Each row changes one thing about the host key or the log-on. A refused host key must end as
// FTPCONNECT, a refused log-on as FTPLOGIN. The lambdas capture nothing, as they have to convert
// to a plain function pointer; what they need comes in as arguments.
const KeyCase key_cases[] = {
    {"UnknownKey",
     [](SftpServer &, Env &env, TempDir &dir, const std::string &pw) {
         // An empty file has no line for the host, which is the plain "unknown" case.
         own_known_hosts(env, dir, "");
         return pw;
     },
     FTPCONNECT, "not on file"},
    {"ChangedKey",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         // Another ed25519 key filed for this host and port.
         run("ssh-keygen -q -t ed25519 -N '' -f " + dir.file("other"));
         // Only the first two fields of the .pub file, type and key, are taken; its comment field
         // is left out.
         own_known_hosts(env, dir,
                         "[127.0.0.1]:" + std::to_string(self(s).server().port) + " " +
                             run("cut -d' ' -f1,2 " + dir.file("other.pub")));
         return pw;
     },
     FTPCONNECT, "differs"},
    {"ChangedKeyNotAcceptedAsNew",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         run("ssh-keygen -q -t ed25519 -N '' -f " + dir.file("other"));
         own_known_hosts(env, dir,
                         "[127.0.0.1]:" + std::to_string(self(s).server().port) + " " +
                             run("cut -d' ' -f1,2 " + dir.file("other.pub")));
         // Accepting new keys is for hosts without an entry. Here the host has one with another
         // key, so the outcome must be the same as in ChangedKey.
         env.set("REMFILE_SSH_ACCEPT_NEW", "1");
         return pw;
     },
     FTPCONNECT, "differs"},
    {"RevokedKey",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         // The same key is revoked for every host in the first line and filed as good for this
         // host in the second. The revocation has to win, although an ordinary match follows it.
         own_known_hosts(
             env, dir,
             "@revoked * " +
                 run("cut -d' ' -f1,2 " + (self(s).server().state / "host_ed25519.pub").string()) +
                 self(s).known_hosts_line("ed25519"));
         return pw;
     },
     FTPCONNECT, "revoked"},
    {"PinnedKey",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         own_known_hosts(env, dir, ""); // the pin alone decides
         // The same empty file makes UnknownKey fail, so the success here comes from the pin.
         env.set("REMFILE_SSH_HOSTKEY", self(s).fingerprint());
         return pw;
     },
     0, ""},
    {"WrongPin",
     [](SftpServer &s, Env &env, TempDir &, const std::string &pw) {
         std::string pin = self(s).fingerprint();
         // "SHA256:" takes indexes 0 to 6, so index 10 is the fourth character of the digest.
         // Swapping one letter keeps length and alphabet: the pin is still well formed but belongs
         // to another key.
         pin[10] = pin[10] == 'A' ? 'B' : 'A';
         env.set("REMFILE_SSH_HOSTKEY", pin);
         return pw;
     },
     FTPCONNECT, "REMFILE_SSH_HOSTKEY"},
    {"HashedEntry",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         // ssh-keygen -H hashes every name of the file, as HashKnownHosts does.
         const std::string file = own_known_hosts(env, dir, self(s).known_hosts_line("ed25519"));
         run("ssh-keygen -q -H -f " + file + " 2>/dev/null");
         // A hashed line starts with "|1|". If the tool left the file as it was, the case would
         // only repeat the plain lookup, so a text in parentheses is returned, on which Case
         // stops.
         return read_file(file).rfind("|1|", 0) == 0 ? pw : std::string("(ssh-keygen did not hash the file)");
     },
     0, ""},
    {"HostPortEntryAmongOthers",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &pw) {
         // Lines for port 22 and another port of the same address, a
         // comment, and a negated pattern before ours.
         own_known_hosts(env, dir,
                         "# test file\n127.0.0.1 ssh-ed25519 "
                         "AAAAC3NzaC1lZDI1NTE5AAAAIBad0000000000000000000000000000000000000000\n"
                         "[127.0.0.1]:1 ssh-ed25519 "
                         "AAAAC3NzaC1lZDI1NTE5AAAAIBad0000000000000000000000000000000000000000\n"
                         "!*,[127.0.0.1]:* ssh-ed25519 "
                         "AAAAC3NzaC1lZDI1NTE5AAAAIBad0000000000000000000000000000000000000000\n" +
                             self(s).known_hosts_line("ecdsa"));
         // The one good line holds the server's ecdsa key, while the decoys are of type ed25519.
         // In the last decoy the negated "*" excludes every name, so the positive pattern beside
         // it must not count.
         return pw;
     },
     0, ""},
    {"AcceptNew",
     [](SftpServer &, Env &env, TempDir &dir, const std::string &pw) {
         own_known_hosts(env, dir, "");
         // The same start as UnknownKey; this variable alone turns the refusal into a success.
         // Case then checks what was written to the file.
         env.set("REMFILE_SSH_ACCEPT_NEW", "1");
         return pw;
     },
     0, ""},
    {"AgentLogOn",
     [](SftpServer &s, Env &env, TempDir &dir, const std::string &) {
         // Static because the agent must outlive this function: the log-on happens after it has
         // returned. It is ended when the pointer is assigned again or the program exits.
         static std::unique_ptr<Agent> agent;
         agent = std::make_unique<Agent>(dir.path());
         if (!agent->running()) {
             return std::string("(no ssh-agent)");
         }
         // The order counts: the server learns the public key, the agent loads the private one,
         // and only then is the private file removed. The log-on can then succeed only through the
         // agent.
         const std::string key = self(s).authorized_key("agent_key", "");
         env.set("SSH_AUTH_SOCK", agent->socket());
         run("SSH_AUTH_SOCK=" + agent->socket() + " ssh-add -q " + key + " 2>&1");
         ::unlink(key.c_str()); // only the agent has it now
         // The empty password tells Case's log-on that a key is to be used.
         return std::string();
     },
     0, ""},
    {"KeyFileWithPassphrase",
     [](SftpServer &s, Env &env, TempDir &, const std::string &) {
         env.set("REMFILE_SSH_KEY", self(s).authorized_key("pp_key", "open sesame"));
         env.set("REMFILE_SSH_KEY_PASSPHRASE", "open sesame");
         return std::string();
     },
     0, ""},
    {"KeyFileWrongPassphrase",
     [](SftpServer &s, Env &env, TempDir &, const std::string &) {
         // The server would take this key, so the refusal comes from the client's side: the file
         // cannot be decrypted, and the reason has to name it.
         env.set("REMFILE_SSH_KEY", self(s).authorized_key("pp_key", "open sesame"));
         env.set("REMFILE_SSH_KEY_PASSPHRASE", "close sesame");
         return std::string();
     },
     FTPLOGIN, "pp_key"},
    {"DefaultKeyFile",
     [](SftpServer &s, Env &env, TempDir &, const std::string &) {
         const std::string key = self(s).authorized_key("id_ed25519", "");
         // HOME is the temporary folder set in SetUp, so this creates .ssh there and not in the
         // home of the user running the tests.
         const std::string ssh = std::string(std::getenv("HOME")) + "/.ssh";
         std::filesystem::create_directories(ssh);
         // Moved, not copied, to the name looked up by default. No REMFILE_SSH_KEY is set, so the
         // key has to be found by that name.
         std::filesystem::rename(key, ssh + "/id_ed25519");
         (void)env;
         return std::string();
     },
     0, ""},
    {"KeyNotTaken",
     [](SftpServer &, Env &env, TempDir &dir, const std::string &) {
         // Made directly with ssh-keygen and not with authorized_key(), so the server has never
         // heard of this key.
         run("ssh-keygen -q -t ed25519 -N '' -f " + dir.file("stranger"));
         env.set("REMFILE_SSH_KEY", dir.file("stranger"));
         return std::string();
     },
     FTPLOGIN, "public key log-on refused"},
    {"WrongPassword", [](SftpServer &, Env &, TempDir &, const std::string &pw) { return pw + "x"; },
     FTPLOGIN, "password refused"},
};

// The path each row takes: prepare, one upload, then the checks for its outcome. Further checks
// follow for refused host keys and for AcceptNew.
TEST_P(SftpKeys, Case) {
    const KeyCase &c = GetParam();
    TempDir dir;
    const std::string password = c.prepare(*this, env_, dir, srv_->password);
    // Passwords and the empty string pass. A text such as "(no ssh-agent)" means the case could
    // not be set up, and it is shown as the message of the failure.
    ASSERT_TRUE(password.empty() || password[0] != '(') << password;
    const int rc = put_probe(password.c_str());
    const std::string why = reason();
    if (c.expect == 0) {
        ASSERT_EQ(rc, 0) << ftperrno << ": " << why;
        EXPECT_EQ(read_file(srv_->root / "probe.txt"), "probe\n");
    } else {
        ASSERT_EQ(rc, -1);
        EXPECT_EQ(ftperrno, c.expect) << why;
        EXPECT_NE(why.find(c.in_reason), std::string::npos) << why;
        // A refusal must also leave nothing behind in the server's folder.
        EXPECT_FALSE(std::filesystem::exists(srv_->root / "probe.txt"));
    }
    if (c.expect == FTPCONNECT) {
        // The fingerprint of the key the server showed is in the reason,
        // as ssh-keygen prints it, and no log-on reached the server.
        EXPECT_NE(why.find(fingerprint()), std::string::npos) << why << " / " << fingerprint();
        // sshd writes a line with one of these texts when a log-on is tried with a password or
        // succeeds. Their absence shows the client stopped at the host key and did not send the
        // password to a server it could not identify.
        const std::string log = read_file(srv_->log());
        EXPECT_EQ(log.find("password for"), std::string::npos) << log;
        EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
    }
    if (std::string_view(c.name) == "AcceptNew") {
        // The key went into the file, and a new connection takes it from there.
        const std::string filed = read_file(std::getenv("REMFILE_KNOWN_HOSTS"));
        // rfind with position 0 looks at the start of the text only, so this is a test for a
        // prefix: the new line must name address and port in brackets.
        EXPECT_EQ(filed.rfind("[127.0.0.1]:" + std::to_string(srv_->port) + " ", 0), 0u) << filed;
        // Without the log-off the next upload could run over the open session and would not look
        // at the file at all. With accept-new removed, the filed line is what lets the connection
        // through.
        ftplogoff();
        env_.unset("REMFILE_SSH_ACCEPT_NEW");
        EXPECT_EQ(put_probe(srv_->password.c_str()), 0) << reason();
        // A key already on file must not be added a second time.
        EXPECT_EQ(read_file(std::getenv("REMFILE_KNOWN_HOSTS")), filed);
    }
}

// The row's name takes the place of the running number in the test name.
INSTANTIATE_TEST_SUITE_P(Table, SftpKeys, ::testing::ValuesIn(key_cases),
                         [](const ::testing::TestParamInfo<KeyCase> &tp) {
                             return std::string(tp.param.name);
                         });

// ---------------------------------------------------------------------------
// Known_hosts lines against OpenSSH's own reading of them.

TEST(SftpKnownHosts, PatternsAndHashes) {
    using remfile::ssh::host_patterns_match;
    // The rules these rows cover: a comma separates patterns, "*" stands for a run of characters,
    // "?" for exactly one, and case does not count. A negated pattern that matches overrules the
    // others, and a list with nothing but a negated pattern matches no name. A name with a port is
    // compared as a whole, so "h" does not cover "[h]:2222".
    struct Row {
        const char *patterns;
        const char *name;
        bool match;
    } rows[] = {
        {"example.org", "example.org", true},
        {"EXAMPLE.org", "example.ORG", true},
        {"*.org", "example.org", true},
        {"ex?mple.org", "example.org", true},
        {"ex?mple.org", "exmple.org", false},
        {"a.org,b.org", "b.org", true},
        {"*.org,!example.org", "example.org", false},
        {"[h]:2222", "[h]:2222", true},
        {"h", "[h]:2222", false},
        {"[h]:*", "[h]:2222", true},
        {"", "h", false},
        {"!h", "h", false},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(host_patterns_match(r.patterns, r.name), r.match) << r.patterns << " ~ " << r.name;
    }
    // A hashed line made by ssh-keygen for a name and port: ours must find
    // the name it hides, and only that one.
    TempDir dir;
    write_file(dir.file("kh"), "[h.example]:2222 ssh-ed25519 "
                               "AAAAC3NzaC1lZDI1NTE5AAAAIDcrw3Q0yQ8LVqlKHqJ6PI8Tc3dSz7dCl0bC2r7Fzv6q\n");
    // Rewrites the file in place with the host field hashed; the key itself is of no interest
    // here.
    run("ssh-keygen -q -H -f " + dir.file("kh") + " 2>/dev/null");
    const std::string hashed = read_file(dir.file("kh"));
    // Makes sure the field really was hashed. Otherwise the checks below would compare plain text
    // and prove nothing about hashes.
    ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
    // The host field ends at the first space, and it goes to the matcher just as it stands in the
    // file.
    const std::string pattern = hashed.substr(0, hashed.find(' '));
    EXPECT_TRUE(host_patterns_match(pattern, "[h.example]:2222"));
    // The hash covers the whole "[host]:port" text, so the bare name and a neighbouring port must
    // both miss.
    EXPECT_FALSE(host_patterns_match(pattern, "h.example"));
    EXPECT_FALSE(host_patterns_match(pattern, "[h.example]:2223"));
}

TEST(SftpKnownHosts, FingerprintAsSshKeygenPrintsIt) {
    TempDir dir;
    // The three types differ in blob length, so the base64 code is tried on more than one size.
    for (const char *type : {"ed25519", "ecdsa", "rsa"}) {
        const std::string key = dir.file(std::string("k_") + type);
        run(std::string("ssh-keygen -q -t ") + type + " -N '' -f " + key);
        const std::string pub = read_file(key + ".pub");
        // A .pub line is type, key and comment separated by spaces. b is the start of the second
        // field, and the substr below takes it up to the next space.
        const auto b = pub.find(' ') + 1;
        std::string blob;
        ASSERT_TRUE(remfile::ssh::base64_decode(pub.substr(b, pub.find(' ', b) - b), blob)) << pub;
        const std::string out = run("ssh-keygen -lf " + key + ".pub");
        const auto f = out.find("SHA256:");
        ASSERT_NE(f, std::string::npos) << out;
        EXPECT_EQ(remfile::ssh::fingerprint(blob), out.substr(f, out.find(' ', f) - f)) << type;
        // Encoding the decoded bytes must give the very same text, including any padding.
        EXPECT_EQ(remfile::ssh::base64_encode(blob), pub.substr(b, pub.find(' ', b) - b)) << type;
    }
}

// ---------------------------------------------------------------------------
// The entries over SFTP, on both servers.

class SftpEntries : public SftpServer, public ::testing::WithParamInterface<ftpserv::Kind> {
  protected:
    ftpserv::Kind kind() const override { return GetParam(); }
    // Keeps the text in a member because host() returns a temporary. The pointer is valid until
    // the next call of h(), which writes host_ again; for that reason code running in several
    // threads has to use a string of its own.
    const char *h() {
        host_ = host();
        return host_.c_str();
    }
    const char *u() const { return srv_->user.c_str(); }
    const char *p() const { return srv_->password.c_str(); }
    std::string host_;
};

TEST_P(SftpEntries, TransfersAndFolders) {
    std::string data;
    // 3 MiB and 17 bytes, 3145745 in all, so the last block is a short one. The bytes depend on
    // the offset, which lets a lost or misplaced block show up in the comparison.
    for (unsigned i = 0; i < 3 * 1024 * 1024 + 17; ++i) {
        data += static_cast<char>((i * 7919U) >> 3);
    }
    write_file(local_.file("big.bin"), data);
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("big.bin").c_str(), "big.bin", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(srv_->root / "big.bin"), data);
    // ASCII is binary over SFTP: the bytes as they are.
    write_file(local_.file("t.txt"), "a\nb\r\n");
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("t.txt").c_str(), "t.txt", FTP_TYPE_ASCII), 0)
        << reason();
    EXPECT_EQ(read_file(srv_->root / "t.txt"), "a\nb\r\n");
    // A transfer type other than the two constants is refused with a code of its own.
    EXPECT_EQ(ftpput(h(), u(), p(), "", local_.file("t.txt").c_str(), "t.txt", 2), -1);
    EXPECT_EQ(ftperrno, FTPNOXLATETBL);

    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("back.bin").c_str(), "big.bin", "w", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(local_.file("back.bin")), data);
    // Mode "a" adds to the local file: the 5 bytes of t.txt must follow the earlier download,
    // which stays in place.
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("back.bin").c_str(), "t.txt", "a", FTP_TYPE_BINARY), 0);
    EXPECT_EQ(read_file(local_.file("back.bin")), data + "a\nb\r\n");
    // A refused download leaves an existing file as it was, and a new one
    // is not made.
    EXPECT_EQ(ftpget(h(), u(), p(), "", local_.file("back.bin").c_str(), "missing", "w", FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    EXPECT_NE(reason().find("no such file"), std::string::npos) << reason();
    EXPECT_EQ(read_file(local_.file("back.bin")), data + "a\nb\r\n");
    EXPECT_EQ(ftpget(h(), u(), p(), "", local_.file("new.bin").c_str(), "missing", "w", FTP_TYPE_BINARY), -1);
    EXPECT_FALSE(std::filesystem::exists(local_.file("new.bin")));

    ASSERT_EQ(ftpappend(h(), u(), p(), "", local_.file("t.txt").c_str(), "t.txt", FTP_TYPE_BINARY), 0)
        << reason();
    // The same 5 bytes twice, so the upload went behind the existing content.
    EXPECT_EQ(read_file(srv_->root / "t.txt"), "a\nb\r\na\nb\r\n");
    // A unique name never replaces a file.
    ASSERT_EQ(ftpputunique(h(), u(), p(), "", local_.file("t.txt").c_str(), "t.txt", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(srv_->root / "t.txt"), "a\nb\r\na\nb\r\n");
    // "t.txt" was taken, so the upload went to the next free name, with ".1" added.
    EXPECT_EQ(read_file(srv_->root / "t.txt.1"), "a\nb\r\n");

    ASSERT_EQ(ftprename(h(), u(), p(), "", "t.txt.1", "u.txt"), 0) << reason();
    EXPECT_TRUE(std::filesystem::exists(srv_->root / "u.txt"));
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "u.txt"), 0) << reason();
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "u.txt"));
    EXPECT_EQ(ftpdelete(h(), u(), p(), "", "u.txt"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);

    // Folders: a failed change moves nothing; pwd is the server's realpath.
    ASSERT_EQ(ftpmkd(h(), u(), p(), "", "d"), 0) << reason();
    EXPECT_EQ(ftpcd(h(), u(), p(), "", "nowhere"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    // An existing regular file is no folder to change to, and must fail like a missing one.
    EXPECT_EQ(ftpcd(h(), u(), p(), "", "big.bin"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    char dir[4096];
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    // Symbolic links are resolved first because the server answers with a real path; a temporary
    // folder reached through a link would compare unequal otherwise.
    const std::string root = std::filesystem::canonical(srv_->root).string();
    EXPECT_EQ(std::string(dir), root);
    ASSERT_EQ(ftpcd(h(), u(), p(), "", "d"), 0) << reason();
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    EXPECT_EQ(std::string(dir), root + "/d");
    // One byte too small: the path is root plus "/d", which needs root.size() + 2 characters and
    // one more for the NUL. A cut-off path would be wrong, so the call has to fail.
    EXPECT_EQ(ftppwd(h(), u(), p(), "", dir, static_cast<int>(root.size() + 2)), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    // A relative remote name has to follow the folder chosen by the earlier ftpcd.
    ASSERT_EQ(ftpput(h(), u(), p(), "", local_.file("t.txt").c_str(), "in-d.txt", FTP_TYPE_BINARY), 0);
    EXPECT_TRUE(std::filesystem::exists(srv_->root / "d" / "in-d.txt"));
    ASSERT_EQ(ftpcd(h(), u(), p(), "", ".."), 0) << reason();
    ASSERT_EQ(ftppwd(h(), u(), p(), "", dir, sizeof dir), 0);
    EXPECT_EQ(std::string(dir), root);

    // Listings: names only without "." and "..", or ls -l lines.
    ASSERT_EQ(ftpls(h(), u(), p(), "", local_.file("ls").c_str(), nullptr), 0) << reason();
    auto names = remfile_test::lines_of(read_file(local_.file("ls")));
    // The order in which a server lists a folder is not fixed, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "d", "t.txt"}));
    ASSERT_EQ(ftpls(h(), u(), p(), "", local_.file("ls").c_str(), "*.bin"), 0) << reason();
    EXPECT_EQ(read_file(local_.file("ls")), "big.bin\n");
    // A folder given as the pattern lists its contents, with names not prefixed by the folder.
    ASSERT_EQ(ftpls(h(), u(), p(), "", local_.file("ls").c_str(), "d"), 0) << reason();
    EXPECT_EQ(read_file(local_.file("ls")), "in-d.txt\n");
    ASSERT_EQ(ftpdir(h(), u(), p(), "", local_.file("dir").c_str(), nullptr), 0) << reason();
    const auto lines = remfile_test::lines_of(read_file(local_.file("dir")));
    // One line each for big.bin, d and t.txt: no "total" line, and no "." or "..".
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string &line : lines) {
        EXPECT_TRUE(line[0] == '-' || line[0] == 'd') << line;
        if (line.ends_with(" big.bin")) {
            EXPECT_NE(line.find(std::to_string(data.size())), std::string::npos) << line;
        }
    }
    EXPECT_EQ(ftpls(h(), u(), p(), "", local_.file("ls").c_str(), "nowhere"), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);

    EXPECT_EQ(ftprmd(h(), u(), p(), "", "d"), -1); // not empty
    EXPECT_EQ(ftperrno, FTPCOMMAND);
    ASSERT_EQ(ftpdelete(h(), u(), p(), "", "d/in-d.txt"), 0) << reason();
    ASSERT_EQ(ftprmd(h(), u(), p(), "", "d"), 0) << reason();
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "d"));

    char sys[256];
    ASSERT_EQ(ftpsys(h(), u(), p(), "", sys, sizeof sys), 0);
    // The text starts with the protocol version followed by the server's own identification, which
    // differs between the two servers; so only the common start is compared.
    EXPECT_EQ(std::string(sys).rfind("SFTP 3 SSH-2.0-", 0), 0u) << sys;
}

TEST_P(SftpEntries, RefusalsSendNothing) {
    // Line breaks in names, raw commands and server-to-server copies are
    // refused before a connection is made: the log shows none.
    struct Row {
        // The calls are wrapped in functions, so none runs while the table is built; the loop runs
        // them one at a time and looks at ftperrno right after each.
        const char *what;
        std::function<int()> call;
        int expect;
    } rows[] = {
        {"quote", [&] { return ftpquote(h(), u(), p(), "", "NOOP"); }, FTPCOMMAND},
        {"site", [&] { return ftpsite(h(), u(), p(), "", "CHMOD 600 x"); }, FTPCOMMAND},
        {"proxy", [&] { return ftpproxy(h(), u(), p(), "", "127.0.0.1:1", "u", "p", "", "a", "b", 3); },
         FTPPROXYTHIRD},
        {"delete CR LF", [&] { return ftpdelete(h(), u(), p(), "", "a\r\nb"); }, FTPCOMMAND},
        {"cd LF", [&] { return ftpcd(h(), u(), p(), "", "a\nb"); }, FTPCOMMAND},
        {"null dir", [&] { return ftpmkd(h(), u(), p(), "", nullptr); }, FTPCOMMAND},
        {"password LF", [&] { return ftpdelete(h(), u(), "pw\nx", "", "a"); }, FTPCOMMAND},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.call(), -1) << r.what;
        EXPECT_EQ(ftperrno, r.expect) << r.what << ": " << reason();
        EXPECT_FALSE(reason().empty()) << r.what;
    }
    // "Connection from" is the wording of sshd's log, so this check is made for that server alone.
    // SetUp had logged off, so no earlier session could serve the calls either.
    if (GetParam() == ftpserv::Kind::sshd) {
        EXPECT_EQ(read_file(srv_->log()).find("Connection from"), std::string::npos)
            << read_file(srv_->log());
    }
}

TEST_P(SftpEntries, ThreadsHaveTheirOwnSessions) {
    // Four threads, each in a folder of its own, at the same time.
    constexpr int n = 4;
    // Made on the disk and not through the client, so that the threads need no connection before
    // their own.
    for (int i = 0; i < n; ++i) {
        std::filesystem::create_directory(srv_->root / ("t" + std::to_string(i)));
    }
    if (GetParam() == ftpserv::Kind::sshd) {
        // The folders belong to the user running the tests, while sshd serves files as its
        // temporary user, who has to be able to write in them.
        run("chown -R " + srv_->user + " " + srv_->root.string());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // One string made before the threads start and only read by them; h() would write host_ from
    // all four at once.
    const std::string hs = host();
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "t" + std::to_string(i);
            const std::string file = local_.file(name + ".txt");
            // Length and letter differ for each thread, so data from a neighbour cannot pass for
            // its own.
            write_file(file, std::string(100000 + i, static_cast<char>('a' + i)));
            // All threads use the same remote name, "mine.txt", so just the current folder of each
            // session keeps them apart. The chain stops at the first step that goes wrong; its
            // last step needs an error, to see that ftperrno holds this thread's own code.
            if (ftpcd(hs.c_str(), u(), p(), "", name.c_str()) != 0 ||
                ftpput(hs.c_str(), u(), p(), "", file.c_str(), "mine.txt", FTP_TYPE_BINARY) != 0 ||
                ftpget(hs.c_str(), u(), p(), "", (file + ".back").c_str(), "mine.txt", "w",
                       FTP_TYPE_BINARY) != 0 ||
                read_file(file + ".back") != read_file(file) ||
                ftpdelete(hs.c_str(), u(), p(), "", "missing") != -1 || ftperrno != FTPCOMMAND) {
                ++failures;
            }
            // Ends the session of this thread; the ftplogoff in TearDown runs in the main thread
            // and acts on that one's session.
            ftplogoff();
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(read_file(srv_->root / ("t" + std::to_string(i)) / "mine.txt"),
                  std::string(100000 + i, static_cast<char>('a' + i)));
    }
}

TEST_P(SftpEntries, TraceShowsAlgorithmsAndFingerprintButNoSecret) {
    env_.set("REMFILE_TRACE", "1");
    ::testing::internal::CaptureStderr();
    const int rc = put_probe(srv_->password.c_str());
    // The wrong password must fail even though a session with the right one was just used, so the
    // client may not hand that session to a caller with other credentials.
    const int bad = put_probe("wrong-secret-password");
    // Logging off before the capture ends brings the closing lines into the text too. The checks
    // come after the capture has been taken back, so a failing one cannot leave stderr redirected.
    ftplogoff();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bad, -1);
    EXPECT_NE(trace.find(fingerprint()), std::string::npos) << trace;
    EXPECT_NE(trace.find("kex "), std::string::npos) << trace;
    EXPECT_NE(trace.find(", cipher "), std::string::npos) << trace;
    EXPECT_EQ(trace.find(srv_->password), std::string::npos) << trace;
    EXPECT_EQ(trace.find("wrong-secret-password"), std::string::npos) << trace;
}

TEST_P(SftpEntries, FactsFromAttributes) {
    std::filesystem::create_directory(srv_->root / "sub");
    write_file(srv_->root / "f.bin", std::string(12345, 'x'));
    std::filesystem::create_symlink("f.bin", srv_->root / "link");
    std::filesystem::last_write_time(
        srv_->root / "f.bin",
        std::filesystem::file_time_type::clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(1709618828)))); // 2024-03-05T06:07:08Z
    // Set explicitly so that the umask has no say: 0640 reads as "rw-r-----".
    std::filesystem::permissions(srv_->root / "f.bin", std::filesystem::perms(0640));
    ftp_file_info info{};
    ASSERT_EQ(ftpfileinfo(h(), u(), p(), "", "f.bin", &info), 0) << reason();
    EXPECT_EQ(info.type, FTP_FILE_FILE);
    EXPECT_EQ(info.size, 12345);
    EXPECT_STREQ(info.modified, "2024-03-05T06:07:08Z");
    EXPECT_STREQ(info.perm, "rw-r-----");
    ASSERT_EQ(ftpfileinfo(h(), u(), p(), "", "sub", &info), 0) << reason();
    EXPECT_EQ(info.type, FTP_FILE_DIR);
    ASSERT_EQ(ftpfileinfo(h(), u(), p(), "", "link", &info), 0) << reason();
    // The link itself is described and not the file it points to.
    EXPECT_EQ(info.type, FTP_FILE_LINK);
    EXPECT_EQ(ftpfileinfo(h(), u(), p(), "", "missing", &info), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);

    // The listing against the folder itself.
    struct Seen {
        std::map<std::string, ftp_file_info> entries;
    } seen;
    // Captures nothing, so that it converts to the plain function pointer the entry takes; the map
    // is reached through ctx. Returning 0 asks for the next entry.
    const auto each = [](void *ctx, const char *name, const ftp_file_info *fi) {
        static_cast<Seen *>(ctx)->entries[name] = *fi;
        return 0;
    };
    ASSERT_EQ(ftplistinfo(h(), u(), p(), "", nullptr, each, &seen), 0) << reason();
    std::map<std::string, int> want;
    for (const auto &e : std::filesystem::directory_iterator(srv_->root)) {
        // is_symlink comes first because is_directory follows links; a link to a folder would
        // otherwise be counted as a folder.
        want[e.path().filename().string()] = e.is_symlink()     ? FTP_FILE_LINK
                                             : e.is_directory() ? FTP_FILE_DIR
                                                                : FTP_FILE_FILE;
    }
    // Equal sizes, together with every wanted name being found below, mean that the two sets are
    // the same.
    ASSERT_EQ(seen.entries.size(), want.size());
    for (const auto &[name, type] : want) {
        ASSERT_EQ(seen.entries.count(name), 1u) << name;
        EXPECT_EQ(seen.entries[name].type, type) << name;
    }
    EXPECT_EQ(seen.entries["f.bin"].size, 12345);
    // A result other than 0 ends the listing, and the caller gets that as FTPFAILURE. "sub/.."
    // leads back to the top folder, which has entries, so the callback is sure to be called.
    const auto stop = [](void *, const char *, const ftp_file_info *) { return 1; };
    EXPECT_EQ(ftplistinfo(h(), u(), p(), "", "sub/..", stop, nullptr), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(ftplistinfo(h(), u(), p(), "", "missing", each, &seen), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);
}

TEST_P(SftpEntries, ResumedFromPartsAndTransferFigures) {
    // 5242883 bytes in all. The local part below has 1000000 of them, so the resumed download must
    // report 4242883 as moved.
    std::string data(5 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 131U) >> 5);
    }
    write_file(srv_->root / "r.bin", data);
    // A download that had stopped after some bytes goes on from there.
    write_file(local_.file("r.bin"), data.substr(0, 1000000));
    ASSERT_EQ(ftpreget(h(), u(), p(), "", local_.file("r.bin").c_str(), "r.bin", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(local_.file("r.bin")), data);
    long long bytes = 0;
    double seconds = 0;
    ftplasttransfer(&bytes, &seconds);
    EXPECT_EQ(bytes, static_cast<long long>(data.size() - 1000000));
    // Complete already: nothing moves. Longer: no part of it.
    ASSERT_EQ(ftpreget(h(), u(), p(), "", local_.file("r.bin").c_str(), "r.bin", FTP_TYPE_BINARY), 0)
        << reason();
    ftplasttransfer(&bytes, &seconds);
    EXPECT_EQ(bytes, 0);
    write_file(local_.file("long.bin"), data + "tail");
    // The local file is 4 bytes longer than the remote one and so cannot be a beginning of it. The
    // call must fail and leave it alone.
    EXPECT_EQ(ftpreget(h(), u(), p(), "", local_.file("long.bin").c_str(), "r.bin", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(local_.file("long.bin")), data + "tail");
    // A size says where to go on only if bytes are copied unchanged, so a resumed transfer takes
    // no ASCII type.
    EXPECT_EQ(ftpreget(h(), u(), p(), "", local_.file("r.bin").c_str(), "r.bin", FTP_TYPE_ASCII), -1);
    EXPECT_EQ(ftperrno, FTPCOMMAND);

    // An upload likewise, from the remote size.
    write_file(local_.file("up.bin"), data);
    write_file(srv_->root / "up.bin", data.substr(0, 2000000));
    if (GetParam() == ftpserv::Kind::sshd) {
        // The partial file was written by the test itself, so sshd's user must be made its owner
        // before it can add to it.
        run("chown " + srv_->user + " " + (srv_->root / "up.bin").string());
    }
    ASSERT_EQ(ftpreput(h(), u(), p(), "", local_.file("up.bin").c_str(), "up.bin", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(srv_->root / "up.bin"), data);
    ftplasttransfer(&bytes, &seconds);
    // 5242883 less the 2000000 already there: 3242883 bytes.
    EXPECT_EQ(bytes, static_cast<long long>(data.size() - 2000000));
    // With no remote file there is nothing to go on from, and the whole file is sent.
    ASSERT_EQ(ftpreput(h(), u(), p(), "", local_.file("up.bin").c_str(), "new.bin", FTP_TYPE_BINARY), 0)
        << reason();
    EXPECT_EQ(read_file(srv_->root / "new.bin"), data);
    write_file(local_.file("short.bin"), "abc");
    // The reverse of the download case: 3 local bytes cannot go on from a remote file of 5242883,
    // which has to stay as it is.
    EXPECT_EQ(ftpreput(h(), u(), p(), "", local_.file("short.bin").c_str(), "up.bin", FTP_TYPE_BINARY), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_EQ(read_file(srv_->root / "up.bin"), data);
    ASSERT_EQ(ftpget(h(), u(), p(), "", local_.file("whole.bin").c_str(), "up.bin", "w", FTP_TYPE_BINARY), 0);
    ftplasttransfer(&bytes, &seconds);
    EXPECT_EQ(bytes, static_cast<long long>(data.size()));
}

// A local disk that fills up during a download (/dev/full: every write
// fails with ENOSPC): the call fails as a local-file problem, not as a
// network one, and the connection stays good for the next call.
TEST_F(SftpServer, LocalDiskFullFailsTheDownloadAsALocalFileProblem) {
    write_file(srv_->root / "big.bin", std::string(8 * 1024 * 1024, 'q'));
    const std::string hs = host();
    EXPECT_EQ(ftpget(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", "/dev/full", "big.bin", "w",
                     FTP_TYPE_BINARY),
              -1);
    EXPECT_EQ(ftperrno, FTPLOCALFILE) << reason();
    EXPECT_NE(reason().find("No space left"), std::string::npos) << reason();
    // The next download needs no log-off first; had leftovers of the failed transfer still been in
    // the stream, it would go wrong here.
    ASSERT_EQ(ftpget(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "",
                     local_.file("ok.bin").c_str(), "big.bin", "w", FTP_TYPE_BINARY),
              0)
        << reason();
    EXPECT_EQ(std::filesystem::file_size(local_.file("ok.bin")), 8u * 1024 * 1024);
}

// The server's processes for one SSH session of `user`, killed: the
// transfer breaks off as when a link goes down.
void kill_sessions_of(const std::string &user) {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        // /proc also holds entries that are not processes; those made of digits alone are pids.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmd = read_file(e.path() / "cmdline");
        // sshd puts the user into the title of its session processes, as "sshd: user@notty" or
        // "sshd: user [priv]". Asking for "@" or a space behind the name spares a user whose name
        // merely starts the same way, and the listening sshd, whose title has another form, stays
        // up for the resumed transfer.
        if (cmd.rfind("sshd: " + user + "@", 0) == 0 || cmd.rfind("sshd: " + user + " ", 0) == 0) {
            ::kill(std::stoi(pid), SIGKILL);
        }
    }
}

TEST_F(SftpServer, ResumedAfterARealInterruption) {
    std::string data(48 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 2654435761U) >> 24);
    }
    write_file(srv_->root / "big.bin", data);
    const std::string hs = host();
    // Shorter than the fixture's 20 seconds, so that a cut the client notices only by silence does
    // not hold up the test.
    env_.set("REMFILE_REPLY_TIMEOUT", "5");
    // Returns a thread that watches a file and kills the server's session once more than 4 MiB of
    // it have arrived. It gives up after 3000 rounds of 2 ms, so joining it always comes to an
    // end.
    const auto interrupt_when = [&](const std::filesystem::path &grows) {
        // The path is captured by value: the caller passes a string, so the parameter refers to a
        // temporary that is gone while the thread is still running.
        return std::thread([this, grows] {
            for (int i = 0; i < 3000; ++i) {
                std::error_code ec;
                // On an error, such as a file not made yet, file_size returns the largest value of
                // its type. That would pass the comparison, so ec has to be looked at as well.
                if (std::filesystem::file_size(grows, ec) > 4 * 1024 * 1024 && !ec) {
                    kill_sessions_of(srv_->user);
                    return;
                }
                ::usleep(2000);
            }
        });
    };
    const std::string local = local_.file("big.bin");
    std::thread killer = interrupt_when(local);
    const int rc = ftpget(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", local.c_str(),
                          "big.bin", "w", FTP_TYPE_BINARY);
    // Joined before any check can return from the test, since destroying a thread that has not
    // been joined ends the program.
    killer.join();
    const auto part = std::filesystem::file_size(local);
    if (rc == 0) {
        GTEST_SKIP() << "the download ended before it could be cut";
    }
    EXPECT_EQ(ftperrno, FTPABORT) << reason();
    ASSERT_LT(part, data.size());
    // The session is gone, so this call has to connect and log on again by itself before it goes
    // on from the part.
    ASSERT_EQ(ftpreget(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", local.c_str(), "big.bin",
                       FTP_TYPE_BINARY),
              0)
        << reason();
    // Compared with == inside EXPECT_TRUE; EXPECT_EQ would print both 48 MiB strings on a
    // mismatch.
    EXPECT_TRUE(read_file(local) == data);

    // And an upload cut the same way, then resumed.
    killer = interrupt_when(srv_->root / "up.bin");
    const int up = ftpput(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", local.c_str(), "up.bin",
                          FTP_TYPE_BINARY);
    killer.join();
    ASSERT_EQ(up, -1) << "the upload ended before it could be cut";
    ASSERT_LT(std::filesystem::file_size(srv_->root / "up.bin"), data.size());
    ASSERT_EQ(ftpreput(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", local.c_str(), "up.bin",
                       FTP_TYPE_BINARY),
              0)
        << reason();
    EXPECT_TRUE(read_file(srv_->root / "up.bin") == data);
}

// Runs each test of SftpEntries once for each server, with the server's name in the test name.
INSTANTIATE_TEST_SUITE_P(Servers, SftpEntries,
                         ::testing::Values(ftpserv::Kind::sshd, ftpserv::Kind::asyncssh),
                         [](const ::testing::TestParamInfo<ftpserv::Kind> &tp) {
                             return std::string(tp.param == ftpserv::Kind::sshd ? "sshd" : "asyncssh");
                         });

// ---------------------------------------------------------------------------
// Reconnection and deadlines.

class SftpIdle : public SftpServer {
  protected:
    // One second of silence is enough for the server to end the session, which lets a test have it
    // dropped without killing a process.
    ftpserv::Options options() const override {
        ftpserv::Options o;
        o.idle_seconds = 1;
        return o;
    }
};

TEST_F(SftpIdle, AFolderGoneWhileDisconnectedFailsTheCallUntilAnAbsoluteChange) {
    std::filesystem::create_directories(srv_->root / "gone");
    run("chown -R " + srv_->user + " " + srv_->root.string());
    write_file(srv_->root / "victim", "top");
    const std::string hs = host();
    const char *h = hs.c_str();
    ASSERT_EQ(ftpcd(h, srv_->user.c_str(), srv_->password.c_str(), "", "gone"), 0) << reason();
    // Removed behind the client's back: its session still has "gone" as the current folder.
    std::filesystem::remove_all(srv_->root / "gone");
    // The server ends the silent session ("Timeout, client not responding").
    for (int i = 0; i < 100 && read_file(srv_->log()).find("Timeout") == std::string::npos; ++i) {
        ::usleep(100000);
    }
    // Without this line in the log the session could still be open, and the calls below would not
    // be testing a reconnection.
    ASSERT_NE(read_file(srv_->log()).find("Timeout"), std::string::npos) << read_file(srv_->log());
    // From "gone" this name means the file in the top folder. After reconnecting, the client is
    // somewhere else, and a relative name could hit another file, so the call has to fail instead
    // of going ahead.
    EXPECT_EQ(ftpdelete(h, srv_->user.c_str(), srv_->password.c_str(), "", "../victim"), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_NE(reason().find("cannot return"), std::string::npos) << reason();
    // The second call must fail as well: the first failure may not quietly leave the client in the
    // log-on folder.
    EXPECT_EQ(ftpdelete(h, srv_->user.c_str(), srv_->password.c_str(), "", "../victim"), -1);
    EXPECT_EQ(ftperrno, FTPFAILURE);
    EXPECT_TRUE(std::filesystem::exists(srv_->root / "victim"));
    const std::string root = std::filesystem::canonical(srv_->root).string();
    // An absolute path does not depend on the lost folder, so it gives the session a known place
    // again and relative names work from here on.
    ASSERT_EQ(ftpcd(h, srv_->user.c_str(), srv_->password.c_str(), "", root.c_str()), 0) << reason();
    EXPECT_EQ(ftpdelete(h, srv_->user.c_str(), srv_->password.c_str(), "", "victim"), 0) << reason();
    EXPECT_FALSE(std::filesystem::exists(srv_->root / "victim"));
}

// The server's processes for one SSH session of `user`, sent `sig`.
void signal_sessions_of(const std::string &user, int sig) {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string cmd = read_file(e.path() / "cmdline");
        if (cmd.rfind("sshd: " + user + "@", 0) == 0 || cmd.rfind("sshd: " + user + " ", 0) == 0) {
            ::kill(std::stoi(pid), sig);
        }
    }
}

// A server frozen in the middle of a download: the call ends once nothing
// has moved for the reply timeout, not when the transfer would have.
TEST_F(SftpServer, FrozenServerEndsTheDownloadAtTheReplyTimeout) {
    // Large enough that the transfer is normally still running when the freezer sees 8 MiB of it.
    write_file(srv_->root / "big.bin", std::string(256 * 1024 * 1024, 'z'));
    env_.set("REMFILE_REPLY_TIMEOUT", "2");
    const std::string hs = host();
    const std::string local = local_.file("big.bin");
    // Written by the freezer thread and read after the join. It stays false if the thread gave up,
    // and then there was no freeze to test.
    std::atomic<bool> frozen{false};
    std::thread freezer([&] {
        for (int i = 0; i < 3000; ++i) {
            std::error_code ec;
            // The size must be read without an error, as file_size reports the largest value for a
            // file that is not there yet.
            if (std::filesystem::file_size(local, ec) > 8 * 1024 * 1024 && !ec) {
                signal_sessions_of(srv_->user, SIGSTOP);
                frozen = true;
                return;
            }
            ::usleep(2000);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int rc = ftpget(hs.c_str(), srv_->user.c_str(), srv_->password.c_str(), "", local.c_str(),
                          "big.bin", "w", FTP_TYPE_BINARY);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Code and text are taken right after the call, before the clean-up does anything else.
    const int code = ftperrno;
    const std::string why = reason();
    // Joined before the signals below, so that no late SIGSTOP can follow them.
    freezer.join();
    signal_sessions_of(srv_->user, SIGKILL); // the frozen processes, then gone
    signal_sessions_of(srv_->user, SIGCONT);
    if (!frozen) {
        GTEST_SKIP() << "the download ended before the server could be frozen";
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, FTPFAILURE) << why;
    EXPECT_NE(why.find("no progress"), std::string::npos) << why;
    // The time includes the part before the freeze, so the limit is far above the 2 seconds of the
    // timeout and still rules out a wait without end.
    EXPECT_LT(took, 30.0) << "the wait went on long after the server froze";
}

// A server that takes the connection and then says nothing: the key
// exchange is given up after the reply timeout, not waited on forever.
TEST(SftpDeadlines, SilentServerEndsTheKeyExchange) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // The port stays 0, so the system picks a free one at bind; getsockname below reads it back
    // for the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // From here on the kernel completes connections by itself, so the client can connect even
    // before the thread gets to accept.
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    std::atomic<bool> done{false};
    std::thread server([&] {
        // Accepts, holds the connection silently, and ends within 20 s.
        int c = -1;
        for (int i = 0; i < 200 && !done; ++i) {
            pollfd p{s, POLLIN, 0};
            // Once a connection is held, the first condition is false and the rounds merely sleep:
            // nothing is read, sent or closed, which is the silence the test needs.
            if (c < 0 && ::poll(&p, 1, 100) > 0) {
                c = ::accept(s, nullptr, nullptr);
            } else {
                ::usleep(100000);
            }
        }
        if (c >= 0) {
            ::close(c);
        }
    });
    // This test has no fixture, so it brings an Env of its own to have the timeout restored.
    Env env;
    env.set("REMFILE_REPLY_TIMEOUT", "1");
    const std::string host = "sftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    TempDir dir;
    write_file(dir.file("f"), "x");
    const int rc = ftpput(host.c_str(), "u", "p", "", dir.file("f").c_str(), "f", FTP_TYPE_BINARY);
    // Both are saved before the thread is joined and the socket closed.
    const int code = ftperrno;
    const std::string why = reason();
    // Lets the thread leave its loop early. It is joined before s is closed because it may still
    // be polling that socket.
    done = true;
    server.join();
    ::close(s);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, FTPFAILURE) << why;
    EXPECT_NE(why.find("no progress"), std::string::npos) << why;
}

} // namespace
