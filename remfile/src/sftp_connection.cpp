/*
 * Opens one SSH connection with libssh2, checks the server's host key, logs on and starts SFTP on
 * it. The constructor takes these steps in that order, so the host key is accepted before any
 * password or key is offered, and a step that fails closes the connection and throws. The session
 * is non-blocking, and wait_socket does the waiting on its socket within the reply timeout. An
 * SFTP status reported through fail leaves the connection in use, while any other error there
 * marks it broken. Host keys are judged by known_hosts files unless the environment pins one.
 */
#include "sftp_connection.h"

#include "sftp_known_hosts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace remfile::ssh {
namespace {

// An unset variable and one set to nothing both give an empty string, so callers need only test
// for empty.
std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string home_folder() {
    std::string h = env("HOME");
    if (!h.empty()) {
        return h;
    }
    // Without HOME the password database names the folder. The strings of pw lie in buf, so pw_dir
    // is copied into the result before buf goes. getpwuid_r also returns 0 when the user has no
    // entry, which only a null `found` shows.
    passwd pw{};
    passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "";
}

// True for an existing regular file, with symbolic links followed. Permission to read is not
// tested here; it shows when libssh2 opens the file.
bool readable_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// libssh2_init is not thread-safe; every thread's first connection passes
// through here.
void init_library() {
    static std::once_flag once;
    // call_once holds other threads back until the first has finished, so none goes on with a
    // half-initialised library.
    std::call_once(once, [] { libssh2_init(0); });
}

// Preference order for a server without keys on file. An RSA key can sign in three ways, and the
// SHA-2 forms stand before ssh-rsa, which signs with SHA-1.
constexpr const char *openssh_host_key_order = "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-"
                                               "sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// The methods of a comma list that libssh2 supports, in their order.
// libssh2 1.10 drops unsupported ones itself, but with an overlapping
// memcpy (undefined behaviour, which AddressSanitizer reports), so it is
// only ever given methods it has.
std::string supported_only(LIBSSH2_SESSION *session, const std::string &list) {
    const char **algs = nullptr;
    const int n = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
    std::string out;
    std::size_t b = 0;
    while (b < list.size()) {
        // find gives npos after the last comma, and min turns that into the end of the list. For
        // "a,b" the items are [0,1) and [2,3); then b is 4 and the loop ends.
        const std::size_t e = std::min(list.find(',', b), list.size());
        const std::string m = list.substr(b, e - b);
        for (int i = 0; i < n; ++i) {
            if (m == algs[i]) {
                out += (out.empty() ? "" : ",") + m;
                break;
            }
        }
        b = e + 1;
    }
    // libssh2 allocates the array only when it returns a positive count, and the array must go
    // back through the session's own allocator. With no count the result is empty, which handshake
    // turns into an error.
    if (n > 0) {
        libssh2_free(session, static_cast<void *>(algs));
    }
    return out;
}

// The host key algorithms that show a key of a known_hosts type.
std::string algorithms_for(const std::string &type) {
    // known_hosts files list an RSA key as ssh-rsa whatever signature is used with it, so that one
    // type stands for three algorithms. For the other types the key type and the algorithm share
    // one name.
    if (type == "ssh-rsa") {
        return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
    }
    return type;
}

// Gives the names that known_hosts files use, so that the key shown can be compared with the
// entries there.
std::string key_type_name(int type) {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return "ssh-ed25519";
    default:
        return "unknown";
    }
}

bool has_method(const std::string &list, std::string_view method) {
    std::size_t b = 0;
    // Whole items are compared, so a method that is only part of a longer name does not match. In
    // "publickey,password" the items are [0,9) and [10,18), and the second one matches "password".
    while (b <= list.size()) {
        const auto e = std::min(list.find(',', b), list.size());
        if (std::string_view(list).substr(b, e - b) == method) {
            return true;
        }
        b = e + 1;
    }
    return false;
}

// Answers every keyboard-interactive prompt with the password: servers
// that log on through PAM ask "Password:" that way.
struct KbdintAnswer {
    // Borrowed from the caller's Logon, not copied; it must be set before the keyboard-interactive
    // call starts.
    const std::string *password = nullptr;
};

void kbdint_callback(const char *, int, const char *, int, int num_prompts,
                     const LIBSSH2_USERAUTH_KBDINT_PROMPT *, LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses,
                     void **abstract) {
    // The session's abstract pointer, given to libssh2 by the constructor, leads to t_answer.
    const auto *answer = static_cast<const KbdintAnswer *>(*abstract);
    for (int i = 0; i < num_prompts; ++i) {
        const std::string &pw = *answer->password;
        // libssh2 frees the answers with free().
        auto *text = static_cast<char *>(std::malloc(pw.size() + 1));
        if (text == nullptr) {
            // Without memory the prompt gets an empty answer, since an exception must not pass
            // through libssh2's C code.
            responses[i].text = nullptr;
            responses[i].length = 0;
            continue;
        }
        std::memcpy(text, pw.data(), pw.size() + 1);
        responses[i].text = text;
        // The length leaves out the terminating zero that was copied along.
        responses[i].length = static_cast<unsigned int>(pw.size());
    }
}

// Per thread, so log-ons running at the same time do not see each other's password. A session is
// made and logged on within one constructor call, so both steps use the same thread's object.
thread_local KbdintAnswer t_answer;

} // namespace

std::vector<std::string> known_hosts_files() {
    // REMFILE_KNOWN_HOSTS replaces both default files: the system-wide one is then not consulted
    // either.
    const std::string own = env("REMFILE_KNOWN_HOSTS");
    if (!own.empty()) {
        return {own};
    }
    return {user_known_hosts_file(), "/etc/ssh/ssh_known_hosts"};
}

// The file that newly accepted keys are written to. It is also the first one known_hosts_files
// lists, so a key filed here is looked up at the next connection.
std::string user_known_hosts_file() {
    const std::string own = env("REMFILE_KNOWN_HOSTS");
    if (!own.empty()) {
        return own;
    }
    return home_folder() + "/.ssh/known_hosts";
}

const char *status_text(unsigned long status) {
    switch (status) {
    case LIBSSH2_FX_EOF:
        return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
        return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
        return "permission denied";
    case LIBSSH2_FX_FAILURE:
        return "failure";
    case LIBSSH2_FX_BAD_MESSAGE:
        return "bad message";
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return "operation unsupported";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT:
        return "write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return "no space left";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
        return "folder not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return "not a folder";
    case LIBSSH2_FX_INVALID_FILENAME:
        return "invalid file name";
    default:
        return "refused";
    }
}

Connection::Connection(const HostText &host, const Logon &logon, Timeouts t) : timeouts_(t) {
    init_library();
    fd_ = connect_host(host, t.connect_ms, peer_, local_);
    set_nodelay(fd_.get());
    trace("ssh: connected to " + peer_.ip() + " port " + std::to_string(peer_.port()));
    // The null allocators leave libssh2 with malloc and free, which kbdint_callback relies on. The
    // last argument becomes the abstract pointer handed to that callback.
    session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, &t_answer);
    if (session_ == nullptr) {
        throw FtpError(FTPFAILURE, "cannot make an SSH session");
    }
    // From here on a libssh2 call that would wait returns LIBSSH2_ERROR_EAGAIN instead, so that a
    // silent server can be given up after reply_ms.
    libssh2_session_set_blocking(session_, 0);
    try {
        handshake(host);
        log_on(logon);
        start_sftp();
    } catch (...) {
        // No destructor runs for a constructor that throws.
        mark_broken();
        // The connection is already marked broken, so this skips the goodbye and only frees.
        close_all();
        throw;
    }
}

Connection::~Connection() {
    close_all();
}

// Frees in the order libssh2 needs: the SFTP channel belongs to the session and goes first. Both
// pointers are set to null, so a second call does nothing.
void Connection::close_all() noexcept {
    if (sftp_ != nullptr) {
        // A short, bounded goodbye: a server that does not answer is left.
        // On a broken connection one try frees what libssh2 holds.
        timeouts_.reply_ms = std::min(timeouts_.reply_ms, 2000);
        // An error during the goodbye must not leave a noexcept function. If closing the channel
        // throws, the disconnect message is skipped and the session is still freed below.
        try {
            if (broken_) {
                (void)libssh2_sftp_shutdown(sftp_);
            } else {
                run([&] { return libssh2_sftp_shutdown(sftp_); }, "closing the SFTP channel");
                run([&] { return libssh2_session_disconnect(session_, "bye"); }, "disconnecting");
            }
        } catch (...) {
        }
        sftp_ = nullptr;
    }
    // In non-blocking mode libssh2_session_free does not wait.
    if (session_ != nullptr) {
        libssh2_session_free(session_);
        session_ = nullptr;
    }
}

void Connection::trace(const std::string &line) const {
    if (trace_) {
        (void)std::fprintf(stderr, "remfile: %s\n", line.c_str());
    }
}

void Connection::wait_socket(const char *what) {
    // libssh2 says which way it was blocked. During a key exchange a call that reads may need to
    // write and the other way round, so the direction cannot be told from the call itself.
    const int dirs = libssh2_session_block_directions(session_);
    short events = 0;
    if ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) {
        events |= POLLIN;
    }
    if ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
        events |= POLLOUT;
    }
    // With no direction reported, poll would watch only for errors, so input is awaited.
    if (events == 0) {
        events = POLLIN;
    }
    for (;;) {
        pollfd p{fd_.get(), events, 0};
        // Errors and hang-ups also count as n > 0: the caller's next libssh2 call then meets them
        // and reports them. After a signal the wait starts again with the full timeout.
        const int n = ::poll(&p, 1, timeouts_.reply_ms);
        if (n > 0) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The stream may have stopped in the middle of a packet, so the connection is not used
        // again. The time is cut to five characters: 2000 ms shows as "2.000" and 120000 ms as
        // "120.0".
        mark_broken();
        throw FtpError(FTPFAILURE, std::string(what) + ": no progress for " +
                                       std::to_string(timeouts_.reply_ms / 1000.0).substr(0, 5) + " s");
    }
}

std::string Connection::last_error_text() const {
    char *msg = nullptr;
    int len = 0;
    // With the last argument 0 the text stays libssh2's own, so it is copied here and not freed.
    libssh2_session_last_error(session_, &msg, &len, 0);
    return msg != nullptr && len > 0 ? std::string(msg, static_cast<std::size_t>(len)) : "unknown error";
}

unsigned long Connection::sftp_status() const {
    // libssh2 keeps the last SFTP status after later errors of other kinds. It counts only while
    // the session's last error is an SFTP protocol error; otherwise 0 stands for "no status".
    if (sftp_ == nullptr || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_SFTP_PROTOCOL) {
        return 0;
    }
    return libssh2_sftp_last_error(sftp_);
}

// Throws in every case. A status means the server answered and merely refused the request, so the
// caller's `status_code` is used and the connection stays usable.
void Connection::fail(const std::string &what, int status_code) {
    const unsigned long status = sftp_status();
    if (status != 0) {
        throw FtpError(status_code, what + ": " + status_text(status));
    }
    const std::string text = what + ": " + last_error_text();
    mark_broken();
    // The last argument says whether the connection was lost before any answer in this call, the
    // case in which a command can be repeated without running twice.
    throw ConnectionLost(FTPABORT, text, answers_this_call == 0);
}

bool Connection::usable() {
    if (broken_) {
        return false;
    }
    // A server that ends a session sends its disconnect message and closes
    // its side (sshd: "Timeout, client not responding"): the end of its
    // stream shows as POLLRDHUP even with the message still unread.
    // Other bytes while idle are the server's keepalive requests, which
    // libssh2 answers when it next reads.
    pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
    // A zero timeout only looks and does not wait: nothing pending means the idle connection is
    // still up.
    if (::poll(&p, 1, 0) == 0) {
        return true;
    }
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        mark_broken();
        return false;
    }
    return true;
}

// The socket is shut down but not closed, because libssh2 still holds its number; once closed,
// that number could be given to another file. May be called repeatedly; the trace line appears
// once.
void Connection::mark_broken() {
    if (!broken_) {
        broken_ = true;
        trace("ssh: connection closed");
    }
    // Later libssh2 calls fail at once on the closed socket.
    if (fd_.valid()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
}

void Connection::handshake(const HostText &host) {
    const std::string name = known_hosts_name(host.node, peer_.port());
    // Only the key types on file are offered: a server that is the one on
    // file can show one of them.
    // Without keys on file (a pin, or a first visit), OpenSSH's order, so
    // the key shown is the one ssh would have shown and filed.
    std::string prefs = openssh_host_key_order;
    if (env("REMFILE_SSH_HOSTKEY").empty()) {
        const std::vector<std::string> types = known_types(known_hosts_files(), name);
        if (!types.empty()) {
            // The list is built from the types on file. With ssh-ed25519 and ssh-rsa there it
            // becomes "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa".
            prefs.clear();
            for (const std::string &type : types) {
                prefs += (prefs.empty() ? "" : ",") + algorithms_for(type);
            }
        }
    }
    // The preference must be set before the handshake, which is where the host key algorithm is
    // agreed.
    prefs = supported_only(session_, prefs);
    if (prefs.empty() || libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, prefs.c_str()) != 0) {
        throw FtpError(FTPCONNECT, "no key type on file for " + name + " is supported (" + prefs + ")");
    }
    const int rc = run([&] { return libssh2_session_handshake(session_, fd_.get()); }, "SSH key exchange");
    if (rc != 0) {
        throw FtpError(FTPCONNECT, "SSH key exchange failed: " + last_error_text());
    }
    const char *banner = libssh2_session_banner_get(session_);
    banner_ = banner != nullptr ? banner : "";
    trace("ssh: server " + banner_);
    const auto method = [&](int m) {
        const char *s = libssh2_session_methods(session_, m);
        return std::string(s != nullptr ? s : "?");
    };
    trace("ssh: kex " + method(LIBSSH2_METHOD_KEX) + ", host key " + method(LIBSSH2_METHOD_HOSTKEY) +
          ", cipher " + method(LIBSSH2_METHOD_CRYPT_CS) + "/" + method(LIBSSH2_METHOD_CRYPT_SC) + ", mac " +
          method(LIBSSH2_METHOD_MAC_CS) + "/" + method(LIBSSH2_METHOD_MAC_SC) + ", compression " +
          method(LIBSSH2_METHOD_COMP_CS));
    verify_host_key(name);
}

// Runs at the end of handshake, before log_on, so a refused host key ends the connection before a
// user name or password is sent.
void Connection::verify_host_key(const std::string &name) {
    std::size_t len = 0;
    int type = 0;
    const char *raw = libssh2_session_hostkey(session_, &len, &type);
    if (raw == nullptr || len == 0) {
        throw FtpError(FTPCONNECT, "the server showed no host key");
    }
    const HostKey key{key_type_name(type), std::string(raw, len)};
    const std::string print = fingerprint(key.blob);
    const std::string shown = key.type + " " + print;
    trace("ssh: host key " + shown + " for " + name);

    // A pin decides alone: known_hosts files are neither read nor written. Trailing "=" is base64
    // padding and is dropped, so a pin ending in "Qk=" is compared as "Qk".
    std::string pin = env("REMFILE_SSH_HOSTKEY");
    if (!pin.empty()) {
        while (!pin.empty() && pin.back() == '=') {
            pin.pop_back();
        }
        if (pin != print) {
            throw FtpError(FTPCONNECT, std::string(reason::pin_mismatch) + ": " + shown);
        }
        trace("ssh: host key matches the pin");
        return;
    }
    const std::vector<std::string> files = known_hosts_files();
    const Lookup found = check_host_key(files, name, key);
    // Only Unknown goes on past the switch, so REMFILE_SSH_ACCEPT_NEW cannot let in a revoked or
    // changed key.
    switch (found.verdict) {
    case Verdict::Known:
        trace("ssh: host key on file");
        return;
    case Verdict::Revoked:
        throw FtpError(FTPCONNECT, std::string(reason::revoked_key) + ": " + shown);
    case Verdict::Changed:
        throw FtpError(FTPCONNECT, std::string(reason::changed_key) + " for " + name + ": " + shown);
    case Verdict::Unknown:
        break;
    }
    if (env("REMFILE_SSH_ACCEPT_NEW") != "1") {
        throw FtpError(FTPCONNECT, std::string(reason::unknown_key) + " for " + name + ": " + shown);
    }
    const std::string file = user_known_hosts_file();
    try {
        // Only the default place gets its folder made; a file named by REMFILE_KNOWN_HOSTS needs
        // an existing folder.
        if (env("REMFILE_KNOWN_HOSTS").empty()) {
            const std::string dir = home_folder() + "/.ssh";
            ::mkdir(dir.c_str(), 0700); // may be there already
        }
        add_known_host(file, name, key);
    } catch (const std::exception &e) {
        // A key that cannot be filed is refused, because the next connection would again find it
        // unknown and could not notice a change.
        throw FtpError(FTPCONNECT, std::string(reason::unknown_key) + " for " + name +
                                       " and cannot be filed (" + e.what() + "): " + shown);
    }
    trace("ssh: new host key filed in " + file);
}

// Tries "password" first and "keyboard-interactive" after a refusal, each only if the server
// offers it. Returns false with the reason in `why` when neither lets the user in.
bool Connection::try_password(const Logon &logon, const std::string &methods, std::string &why) {
    const auto user_len = static_cast<unsigned int>(logon.user.size());
    if (has_method(methods, "password")) {
        trace("ssh: log-on " + logon.user + " by password ********");
        const int rc = run(
            [&] {
                return libssh2_userauth_password_ex(
                    session_, logon.user.data(), user_len, logon.password.data(),
                    static_cast<unsigned int>(logon.password.size()), nullptr);
            },
            "SSH password log-on");
        if (rc == 0) {
            return true;
        }
        why = "password refused";
        // Only a refusal, or an expired password, goes on to the next method. Other errors concern
        // the connection or the protocol, and a second try would hide them.
        if (rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PASSWORD_EXPIRED) {
            throw FtpError(FTPLOGIN, "SSH password log-on failed: " + last_error_text());
        }
    }
    if (has_method(methods, "keyboard-interactive")) {
        trace("ssh: log-on " + logon.user + " by keyboard-interactive ********");
        // kbdint_callback reads the password through this pointer while the call below runs.
        t_answer.password = &logon.password;
        const int rc = run(
            [&] {
                return libssh2_userauth_keyboard_interactive_ex(session_, logon.user.data(), user_len,
                                                                kbdint_callback);
            },
            "SSH keyboard-interactive log-on");
        t_answer.password = nullptr;
        if (rc == 0) {
            return true;
        }
        why = "password refused (password and keyboard-interactive)";
    }
    // Still empty only when neither method was offered, so nothing was tried.
    if (why.empty()) {
        why = "the server takes no password (it offers: " + methods + ")";
    }
    return false;
}

// Tries the agent's keys, then REMFILE_SSH_KEY, then the usual files in ~/.ssh, and stops at the
// first key the server takes. `tried` collects what failed for the message in `why`.
bool Connection::try_public_keys(const Logon &logon, std::string &why) {
    const auto user_len = static_cast<unsigned int>(logon.user.size());
    std::vector<std::string> tried;
    if (!env("SSH_AUTH_SOCK").empty()) {
        std::unique_ptr<LIBSSH2_AGENT, void (*)(LIBSSH2_AGENT *)> agent(libssh2_agent_init(session_),
                                                                        libssh2_agent_free);
        // The agent socket is local and libssh2 talks to it blocking.
        if (agent && libssh2_agent_connect(agent.get()) == 0) {
            if (libssh2_agent_list_identities(agent.get()) == 0) {
                libssh2_agent_publickey *id = nullptr;
                libssh2_agent_publickey *prev = nullptr;
                int count = 0;
                // A null `prev` asks for the first identity, and each later call continues after
                // the one given. The identities belong to the agent object and must not be used
                // after it is freed.
                while (libssh2_agent_get_identity(agent.get(), &id, prev) == 0) {
                    ++count;
                    trace("ssh: log-on " + logon.user + " by the agent's key " + std::to_string(count));
                    const int rc =
                        run([&] { return libssh2_agent_userauth(agent.get(), logon.user.c_str(), id); },
                            "SSH agent log-on");
                    if (rc == 0) {
                        libssh2_agent_disconnect(agent.get());
                        return true;
                    }
                    prev = id;
                }
                tried.push_back("the agent's " + std::to_string(count) + " key(s)");
            }
            libssh2_agent_disconnect(agent.get());
        } else {
            tried.push_back("no agent at SSH_AUTH_SOCK");
        }
    }
    std::vector<std::pair<std::string, std::string>> files; // path, passphrase
    const std::string own = env("REMFILE_SSH_KEY");
    if (!own.empty()) {
        // Added without a look at the file, so a wrong path is named in the error instead of being
        // passed over.
        files.emplace_back(own, env("REMFILE_SSH_KEY_PASSPHRASE"));
    }
    const std::string home = home_folder();
    for (const char *base : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const std::string path = home + "/.ssh/" + base;
        // A key already named by REMFILE_SSH_KEY is not tried again: servers limit the attempts of
        // one connection.
        if (path != own && readable_file(path)) {
            files.emplace_back(path, "");
        }
    }
    for (auto &[path, passphrase] : files) {
        trace("ssh: log-on " + logon.user + " by key file " + path);
        const int rc = run(
            [&] {
                // The null public key path leaves libssh2 to get the public half from the private
                // key file.
                return libssh2_userauth_publickey_fromfile_ex(
                    session_, logon.user.data(), user_len, nullptr, path.c_str(),
                    passphrase.empty() ? nullptr : passphrase.c_str());
            },
            "SSH public key log-on");
        // The passphrase is not needed any more.
        volatile char *p = passphrase.data();
        for (std::size_t i = 0; i < passphrase.size(); ++i) {
            p[i] = '\0';
        }
        if (rc == 0) {
            return true;
        }
        tried.push_back(rc == LIBSSH2_ERROR_FILE ? "key file " + path + " (cannot read it; passphrase?)"
                                                 : "key file " + path);
    }
    if (tried.empty()) {
        why = "no password and no key (no agent, no REMFILE_SSH_KEY, no ~/.ssh/id_*)";
        return false;
    }
    why = "public key log-on refused; tried ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        why += (i > 0 ? ", " : "") + tried[i];
    }
    return false;
}

void Connection::log_on(const Logon &logon) {
    check_no_line_breaks(logon.user);
    check_no_line_breaks(logon.password);
    const auto user_len = static_cast<unsigned int>(logon.user.size());
    // Asking for the list sends a "none" request, which some servers accept as the log-on itself.
    // A null list therefore means either success or an error, and libssh2_userauth_authenticated
    // tells them apart.
    char *list =
        run([&] { return libssh2_userauth_list(session_, logon.user.data(), user_len); }, "SSH log-on");
    if (list == nullptr) {
        if (libssh2_userauth_authenticated(session_) != 0) {
            return; // the server took "none"
        }
        throw FtpError(FTPLOGIN, "SSH log-on failed: " + last_error_text());
    }
    // The list belongs to the session, so it is copied before further log-on calls.
    const std::string methods = list;
    trace("ssh: the server offers " + methods);
    std::string why;
    // The password chooses the way: an empty one means keys only, any other means no key is tried.
    // `why` stays empty here only when the server does not offer "publickey".
    const bool in = logon.password.empty() ? has_method(methods, "publickey") && try_public_keys(logon, why)
                                           : try_password(logon, methods, why);
    if (!in) {
        if (why.empty()) {
            why = "the server takes no public key (it offers: " + methods + ")";
        }
        throw FtpError(FTPLOGIN, "SSH log-on of " + logon.user + " refused: " + why);
    }
    trace("ssh: logged on");
}

void Connection::start_sftp() {
    sftp_ = run([&] { return libssh2_sftp_init(session_); }, "starting SFTP");
    if (sftp_ == nullptr) {
        throw FtpError(FTPCONNECT, "the server refused the SFTP channel: " + last_error_text());
    }
    std::string buf(4096, '\0');
    // Resolving "." before any other request gives the folder the server starts in, as an absolute
    // path.
    const int n =
        run([&] { return libssh2_sftp_realpath(sftp_, ".", buf.data(), static_cast<unsigned>(buf.size())); },
            "SFTP realpath");
    if (n <= 0) {
        throw FtpError(FTPCONNECT, "the server cannot say its log-in folder: " + last_error_text());
    }
    // The result is the length of the path, so the unused rest of the 4096 bytes is cut off.
    home_ = buf.substr(0, static_cast<std::size_t>(n));
    trace("sftp: version " + std::to_string(LIBSSH2_SFTP_VERSION) + ", log-in folder " + home_);
}

} // namespace remfile::ssh
