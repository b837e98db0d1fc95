// The operations over one cached SFTP connection per thread. Reads and
// writes are pipelined by libssh2 itself: one libssh2_sftp_read() or
// libssh2_sftp_write() call keeps as many requests of 30000 bytes in
// flight as its buffer holds, so the buffer sizes below are the depth of
// the pipeline (measured in bench/ftp/sftp.sh: larger write buffers made
// libssh2 1.10 slower, not faster).
#include "sftp_operations.h"

#include "progress.h"
#include "session.h"
#include "sftp_connection.h"
#include "transfer.h"

#include "common/ascii.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fnmatch.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace remfile::sftp {
namespace {

using ssh::Connection;

// With requests of 30000 bytes this is about 35 in flight for a download (1048576 / 30000) and
// about 9 for an upload (262144 / 30000). LocalWriter sizes its blocks from read_buffer: two
// blocks of twice that, 4 MiB for each running download.
constexpr std::size_t read_buffer = 1 << 20;
constexpr std::size_t write_buffer = 1 << 18;
constexpr long file_mode = 0644;
constexpr long folder_mode = 0755;

// What a thread keeps between calls. `conn` may be null while `key` and `cwd` still stand: a lost
// connection is dropped, but the next call with the same log-on reconnects and goes on in the same
// folder.
struct Cache {
    std::unique_ptr<Connection> conn;
    Logon key;
    // The caller's folder (absolute), empty for the log-in folder.
    std::string cwd;
    // The folder has been seen to be there on this connection.
    bool placed = false;
};

// Thread-local, so no lock is needed, and a change of folder or a close in one thread leaves the
// other threads' connections alone.
Cache &cache() {
    thread_local Cache c;
    return c;
}

// Null is refused, but an empty name passes; Call::path() reads it as the caller's folder.
std::string checked_name(const char *name, const char *what) {
    if (name == nullptr) {
        throw FtpError(FTPCOMMAND, std::string("no ") + what);
    }
    check_no_line_breaks(name);
    return name;
}

std::string checked_local(const char *name) {
    if (name == nullptr || *name == '\0') {
        // Set by hand, as no system call has failed here that would have set it.
        errno = ENOENT;
        throw FtpError(FTPLOCALFILE, "no local file name");
    }
    return name;
}

// Checks the value and no more: download() and upload() are not given the type, so the bytes
// travel unchanged under either one.
void check_type(int type) {
    if (type != FTP_TYPE_ASCII && type != FTP_TYPE_BINARY) {
        throw FtpError(FTPNOXLATETBL, "unknown transfer type " + std::to_string(type));
    }
}

// Cuts the text to size - 1 characters and ends it with a zero: a buffer of 4 gets "SFT" from
// "SFTP 3". The test for null is needed because sys() passes its caller's buffer on as it is.
void copy_out(const std::string &text, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        return;
    }
    const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The session's view of one call: the connection and the caller's folder.
class Call {
  public:
    // The connection is borrowed, the folder is copied. The copy lets directory() assign
    // cache().cwd while this object is still in use.
    Call(Connection &c, const std::string &cwd) : c_(c), cwd_(cwd.empty() ? c.home() : cwd) {}

    Connection &conn() { return c_; }
    // A name as the server needs it: absolute names as they are, relative
    // ones below the caller's folder.
    std::string path(const std::string &name) const {
        // In the folder "/home/u", "a/b" becomes "/home/u/a/b" and "/etc" stays. In "/" the
        // separator is left out, so that "a" becomes "/a" and not "//a".
        if (!name.empty() && name.front() == '/') {
            return name;
        }
        if (name.empty() || name == ".") {
            return cwd_;
        }
        return cwd_ == "/" ? "/" + name : cwd_ + "/" + name;
    }

    // Runs an SFTP request and counts the server's answer (a result or an
    // SFTP status; a failure of the connection is none).
    template <class F> auto run(F &&call, const std::string &what) {
        c_.trace("sftp> " + what);
        auto r = c_.run(std::forward<F>(call), what.c_str());
        bool answered = false;
        if constexpr (std::is_pointer_v<decltype(r)>) {
            answered = r != nullptr;
        } else {
            answered = r >= 0;
        }
        // A refusal counts as well, since it shows that the server took the request. The count
        // tells whether a lost connection may be retried, so requests belong here and not in
        // Connection::run(). The data loops of download() and upload() may call that directly
        // because an open has been counted before them.
        if (answered || c_.sftp_status() != 0) {
            ++c_.answers_this_call;
        }
        return r;
    }

    // False stands for a refusal by the server and for a failed connection alike; a caller that
    // must tell them apart asks sftp_status() before its next request. The default follows links,
    // LIBSSH2_SFTP_LSTAT describes the link itself.
    bool stat(const std::string &p, LIBSSH2_SFTP_ATTRIBUTES &attrs, int how = LIBSSH2_SFTP_STAT) {
        return run(
                   [&] {
                       return libssh2_sftp_stat_ex(c_.sftp(), p.data(), static_cast<unsigned>(p.size()), how,
                                                   &attrs);
                   },
                   "stat " + p) == 0;
    }
    std::string realpath(const std::string &p) {
        std::string buf(4096, '\0');
        const int n = run(
            [&] {
                return libssh2_sftp_symlink_ex(c_.sftp(), p.data(), static_cast<unsigned>(p.size()),
                                               buf.data(), static_cast<unsigned>(buf.size()),
                                               LIBSSH2_SFTP_REALPATH);
            },
            "realpath " + p);
        if (n < 0) {
            c_.fail("realpath " + p, FTPCOMMAND);
        }
        // The call returns the length of the path, and the buffer is cut to it.
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

  private:
    Connection &c_;
    std::string cwd_;
};

// An open remote file or folder, closed when it goes.
class Handle {
  public:
    // Takes over `h`, which may be null: most callers build the Handle first and test get()
    // afterwards. It holds a reference to the Call and must not outlive it.
    Handle(Call &call, LIBSSH2_SFTP_HANDLE *h) : call_(call), h_(h) {}
    ~Handle() {
        if (h_ == nullptr) {
            return;
        }
        if (call_.conn().broken()) {
            // One try, which fails at once on the closed socket; libssh2
            // frees the handle's requests in flight only on a close.
            (void)libssh2_sftp_close_handle(h_);
            return;
        }
        // The result is dropped, because a destructor may be running while another exception is
        // under way. An upload therefore calls close() itself and looks at the answer.
        try {
            (void)close();
        } catch (const FtpError &) {
        }
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    LIBSSH2_SFTP_HANDLE *get() const { return h_; }
    // The server's answer to the close: for an upload the last word on
    // whether the data is stored.
    int close() {
        // Emptied before the request goes out, so that the destructor does not close the handle a
        // second time, even when run() throws.
        LIBSSH2_SFTP_HANDLE *h = std::exchange(h_, nullptr);
        return call_.run([&] { return libssh2_sftp_close_handle(h); }, "close");
    }

  private:
    Call &call_;
    LIBSSH2_SFTP_HANDLE *h_;
};

// Opens files and folders alike, as `type` says. On null the reason is held by the session, so the
// caller has to use fail() or sftp_status() before it sends another request.
LIBSSH2_SFTP_HANDLE *open_remote(Call &call, const std::string &p, unsigned long flags, long mode, int type,
                                 const char *why) {
    return call.run(
        [&] {
            return libssh2_sftp_open_ex(call.conn().sftp(), p.data(), static_cast<unsigned>(p.size()), flags,
                                        mode, type);
        },
        std::string(why) + " " + p);
}

// Brings a fresh connection to the caller's folder, or fails the call.
void restore_place(Connection &c, const std::string &cwd) {
    // SFTP keeps no current folder on the server: the folder is a prefix that Call::path() puts
    // before relative names. Going back to it is therefore a check that it still exists and is a
    // folder.
    Call call(c, cwd);
    LIBSSH2_SFTP_ATTRIBUTES a{};
    if (!call.stat(cwd, a) || !LIBSSH2_SFTP_S_ISDIR(a.permissions)) {
        const unsigned long status = c.sftp_status();
        throw FtpError(FTPFAILURE, "cannot return to the remote folder " + cwd + ": " +
                                       (status != 0 ? ssh::status_text(status) : "not a folder"));
    }
}

// NotNeeded is for a change to an absolute folder: a caller whose old folder has been deleted can
// still move elsewhere.
enum class Place { Needed, NotNeeded };

// Runs `work` on the thread's cached connection, or on a new one when there is none, the log-on
// differs or the old one is no longer usable. `work` may run twice, so it must first reset
// whatever it changes outside itself, as listinfo() clears its entries and put() rewinds its file.
void with_connection(const Logon &l, const std::function<void(Call &)> &work, Place place = Place::Needed) {
    Cache &cc = cache();
    const Timeouts t = current_timeouts();
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        if (cc.conn && cc.key == l && cc.conn->usable()) {
            reused = true;
        } else {
            // With the same log-on the folder is kept, since the caller still counts on being
            // there. Another log-on starts in its own log-in folder.
            const bool same = cc.key == l;
            cc.conn.reset();
            if (!same) {
                forget_logon(cc.key);
                cc.cwd.clear();
                // One cached connection per thread: an FTP one for another
                // log-on goes, as a change of log-on always closes it.
                remfile::close_session();
            }
            const HostText host = parse_host_text(l.host, "22");
            // A line break in the log-on strings is refused before connecting.
            check_no_line_breaks(l.user);
            check_no_line_breaks(l.password);
            check_no_line_breaks(l.account);
            cc.conn = std::make_unique<Connection>(host, l, t);
            // Set after the constructor has returned, so a log-on that fails does not become the
            // cached one.
            cc.key = l;
            // An empty folder needs no check: Call then uses home(), which the connection got from
            // the server while opening.
            cc.placed = cc.cwd.empty();
        }
        if (place == Place::Needed && !cc.placed) {
            try {
                restore_place(*cc.conn, cc.cwd);
            } catch (...) {
                // `cwd` stays as it is, so the next call tries the folder again instead of quietly
                // working in the log-in folder.
                cc.conn.reset();
                throw;
            }
            cc.placed = true;
        }
        Connection &c = *cc.conn;
        // A cached connection still has the timeouts of an earlier call. The count is cleared
        // here, after restore_place(), so that its stat does not pass for an answer to this call's
        // own work.
        c.set_timeouts(t);
        c.answers_this_call = 0;
        try {
            Call call(c, cc.cwd);
            work(call);
            return;
        } catch (const ConnectionLost &e) {
            cc.conn.reset();
            // A second round is for a cached connection that failed before the server answered. It
            // starts with no connection, so `reused` stays false and another loss is thrown: there
            // are two rounds at most.
            if (!reused || attempt > 0 || !e.before_reply()) {
                throw;
            }
            // The cached connection had died unnoticed: once more, afresh.
        } catch (...) {
            // A refusal by the server or a local error leaves the connection good for the next
            // call; a broken one must not stay in the cache.
            if (c.broken()) {
                cc.conn.reset();
            }
            throw;
        }
    }
}

// write() may take less than it was given, so the loop goes on behind what was taken, and an
// interrupted call is repeated. After false, errno is that of the failed write, and the callers
// read it at once.
bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Downloads `p` into the local file; with `resume`, from the local
// file's length on (appending), after checking it is a part of the
// remote file.
// Writes downloaded blocks to the local file in a thread of its own, so
// the disk's time overlaps the network's (about a tenth of a download to
// a file, measured). Two blocks of twice the read-ahead: one filling, one
// being written.
class LocalWriter {
  public:
    explicit LocalWriter(int fd) : fd_(fd) {
        for (int i = 0; i < 2; ++i) {
            free_.emplace_back(2 * read_buffer);
        }
        // Started last, when the blocks and all other members exist, because loop() uses them at
        // once.
        thread_ = std::thread([this] { loop(); });
    }
    ~LocalWriter() { stop(); }
    LocalWriter(const LocalWriter &) = delete;
    LocalWriter &operator=(const LocalWriter &) = delete;

    // A free block (waits for one); throws when a write has failed.
    std::vector<char> take() {
        std::unique_lock<std::mutex> lock(m_);
        // Waits while both blocks are queued or being written. A slow disk thus holds back the
        // reading from the network instead of piling up data in memory. A failed write also ends
        // the wait, and check() then throws with the lock held.
        cv_.wait(lock, [&] { return !free_.empty() || error_ != 0; });
        check();
        std::vector<char> b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    // Queues the first `n` bytes of a block for writing.
    void give(std::vector<char> block, std::size_t n) {
        {
            std::lock_guard<std::mutex> lock(m_);
            // The block moves into the queue and comes back through free_ once loop() is done with
            // it, so each block has one owner at a time and its bytes need no lock.
            full_.emplace_back(std::move(block), n);
        }
        cv_.notify_all();
    }
    // Waits until everything queued is written; throws if a write failed.
    void finish() {
        // After the join error_ can no longer change. A download that succeeded has to come
        // through here: the destructor stops the thread too, but drops the error.
        stop();
        check();
    }

  private:
    void check() const {
        if (error_ != 0) {
            throw FtpError(FTPLOCALFILE, std::string("writing the local file: ") + std::strerror(error_));
        }
    }
    // May run twice, from finish() and from the destructor; the second time the thread is already
    // joined. done_ is set under the mutex so that loop() cannot miss it between testing its
    // condition and going to sleep.
    void stop() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return !full_.empty() || done_; });
            // done_ alone does not end the loop: blocks queued before stop() are still taken and
            // written.
            if (full_.empty()) {
                return; // done, all written
            }
            auto [block, n] = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            // Written without the lock, so that the download can fill the other block meanwhile.
            // After a first failure later blocks are passed over, as writing them would leave a
            // gap, but they still return to free_. Reading error_ unlocked is fine here because
            // this thread is the one that sets it.
            const bool ok = error_ != 0 || write_all(fd_, block.data(), n);
            // errno is saved before the lock is taken again, which might change it.
            const int err = ok ? 0 : errno;
            lock.lock();
            if (!ok && error_ == 0) {
                error_ = err;
            }
            free_.push_back(std::move(block));
            cv_.notify_all();
        }
    }

    int fd_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::vector<char>> free_;
    std::deque<std::pair<std::vector<char>, std::size_t>> full_;
    bool done_ = false;
    int error_ = 0; // errno of the first failed write
    std::thread thread_;
};

// Serves get() and reget(). The remote file is opened and checked before begin_write() is called,
// and then the blocks go round between this thread, which fills them, and LocalWriter, which
// empties them.
void download(Call &call, const std::string &p, LocalFile &file, bool resume = false) {
    Handle h(call, open_remote(call, p, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE, "open"));
    if (h.get() == nullptr) {
        file.abandon();
        call.conn().fail("cannot open " + p, FTPCOMMAND);
    }
    LIBSSH2_SFTP_ATTRIBUTES a{};
    // A server that refuses the fstat does not stop the download: the size is then -1 for unknown,
    // and the two length checks for a resume are left out.
    const bool known = call.run([&] { return libssh2_sftp_fstat_ex(h.get(), &a, 0); }, "fstat") == 0;
    // An open for reading can succeed on a folder, as open(2) does, so the type has to be looked
    // at as well.
    if (known && (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 && LIBSSH2_SFTP_S_ISDIR(a.permissions)) {
        file.abandon();
        throw FtpError(FTPCOMMAND, p + " is a folder");
    }
    const std::int64_t size =
        known && (a.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 ? static_cast<std::int64_t>(a.filesize) : -1;
    // Stays 0 for get() with mode "a", which appends the whole remote file; a resume fetches just
    // the missing end.
    std::int64_t from = 0;
    if (resume) {
        from = local_size(file.fd());
        if (from < 0) {
            throw FtpError(FTPLOCALFILE, "cannot resume into a file that is not a regular file");
        }
        // With a remote file of 1000 bytes, a local length of 1000 is finished, 1200 is refused,
        // and 400 moves the handle to offset 400, so that 600 bytes follow.
        if (size >= 0 && from == size) {
            return; // complete already
        }
        if (size >= 0 && from > size) {
            throw FtpError(FTPFAILURE, "the local file is longer than " + p + " (" + std::to_string(from) +
                                           " > " + std::to_string(size) + " bytes): not a part of it");
        }
        libssh2_sftp_seek64(h.get(), static_cast<libssh2_uint64_t>(from));
    }
    if (TransferScope *scope = current_transfer()) {
        scope->restart();
        scope->set_total(size);
        scope->set_done(from);
    }
    file.begin_write();
    Connection &c = call.conn();
    // Declared after `h`, so when an exception leaves this function the writer thread is joined
    // first and the remote handle closed afterwards. The local file belongs to the caller and
    // outlives both.
    LocalWriter writer(file.fd());
    std::vector<char> buf = writer.take();
    std::size_t filled = 0;
    for (;;) {
        // Every read offers the whole read-ahead, so the pipeline stays deep.
        const ssize_t n =
            c.run([&] { return libssh2_sftp_read(h.get(), buf.data() + filled, read_buffer); }, "reading");
        if (n < 0) {
            c.fail("reading " + p, FTPABORT);
        }
        filled += static_cast<std::size_t>(n);
        count_bytes(static_cast<std::size_t>(n));
        // `filled` is below read_buffer before each read, so a full read still fits into a block
        // of twice that size. Short reads gather until 1 MiB is there: 900 KiB and then 200 KiB go
        // to the disk as one block. At the end of the file the last block is queued, even an empty
        // one, and no new one is taken.
        if (n == 0 || filled >= read_buffer) {
            writer.give(std::move(buf), filled);
            if (n == 0) {
                break;
            }
            buf = writer.take();
            filled = 0;
        }
    }
    writer.finish();
}

// Sends the local file from where it stands into an open remote file.
void upload(Call &call, Handle &h, int fd, const std::string &p) {
    std::vector<char> buf(write_buffer);
    std::size_t have = 0;
    bool eof = false;
    Connection &c = call.conn();
    for (;;) {
        while (!eof && have < buf.size()) {
            const ssize_t r = ::read(fd, buf.data() + have, buf.size() - have);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw FtpError(FTPLOCALFILE, std::string("reading the local file: ") + std::strerror(errno));
            }
            if (r == 0) {
                eof = true;
            }
            have += static_cast<std::size_t>(r);
            // A short read is sent at once, so a slow source is not held back until 256 KiB are
            // together. The end of the file shows as a read of 0 in a later round.
            if (r < static_cast<ssize_t>(buf.size())) {
                break; // what there is goes out now
            }
        }
        // Nothing left means the end was reached and the server has acknowledged all of it. An
        // empty file gets here in the first round and still goes through the close below.
        if (have == 0) {
            break;
        }
        // libssh2 sends the whole buffer as pipelined requests and returns
        // how much the server has acknowledged; the rest must be offered
        // again, in place at the front.
        const ssize_t w = c.run([&] { return libssh2_sftp_write(h.get(), buf.data(), have); }, "writing");
        if (w < 0) {
            c.fail("writing " + p, FTPABORT);
        }
        const auto done = static_cast<std::size_t>(w);
        // Of 262144 bytes offered with 90000 acknowledged, 172144 move to the front, and the next
        // read may add up to 90000 behind them. The two ranges can overlap, hence memmove.
        std::memmove(buf.data(), buf.data() + done, have - done);
        have -= done;
        count_bytes(done);
    }
    if (h.close() != 0) {
        c.fail("storing " + p, FTPABORT);
    }
}

// Opens a new remote file under a name no file has: the hint, else the
// hint with ".1", ".2"... (an exclusive create each, so two writers never
// share a name).
LIBSSH2_SFTP_HANDLE *open_unique(Call &call, const std::string &hint, std::string &chosen) {
    // For the hint "report" the names tried are "report", "report.1" and so on up to "report.999",
    // each with a request of its own. Without a hint the base is "upload".
    const std::string base = hint.empty() ? std::string("upload") : hint;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = i == 0 ? base : base + "." + std::to_string(i);
        LIBSSH2_SFTP_HANDLE *h =
            open_remote(call, call.path(name), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL,
                        file_mode, LIBSSH2_SFTP_OPENFILE, "create");
        if (h != nullptr) {
            chosen = name;
            return h;
        }
        // Only "it exists" lets us try the next name; OpenSSH says
        // "failure" for it (SFTP version 3 has no code of its own).
        const unsigned long status = call.conn().sftp_status();
        // No SFTP status means that the connection failed, not the name; fail() throws, so no
        // further name is tried.
        if (status == 0) {
            call.conn().fail("create " + name, FTPCOMMAND);
        }
        // The bare "failure" may have other causes, so the name counts as taken when something is
        // found there. The stat does not follow links, so a link that leads nowhere counts too.
        // `status` was read before this stat, which is a new request with its own outcome.
        LIBSSH2_SFTP_ATTRIBUTES a{};
        if (status != LIBSSH2_FX_FILE_ALREADY_EXISTS &&
            !(status == LIBSSH2_FX_FAILURE && call.stat(call.path(name), a, LIBSSH2_SFTP_LSTAT))) {
            throw FtpError(FTPCOMMAND, "cannot create " + name + ": " + ssh::status_text(status));
        }
    }
    throw FtpError(FTPCOMMAND, "no free name for " + base);
}

// For requests that answer 0 on success. `request` has to return libssh2's result with no other
// request after it, because fail() takes the reason from the session's last error; `what` just
// names the step in the text.
void simple(const Logon &l, const std::string &what, const std::function<int(Call &)> &request) {
    with_connection(l, [&](Call &call) {
        if (request(call) != 0) {
            call.conn().fail(what, FTPCOMMAND);
        }
    });
}

std::string mode_text(unsigned long perm) {
    std::string s = "?---------";
    if (LIBSSH2_SFTP_S_ISDIR(perm)) {
        s[0] = 'd';
    } else if (LIBSSH2_SFTP_S_ISLNK(perm)) {
        s[0] = 'l';
    } else if (LIBSSH2_SFTP_S_ISREG(perm)) {
        s[0] = '-';
    }
    const char *rwx = "rwxrwxrwx";
    // Bit 8 is the owner's read right and bit 0 the others' execute right: 0644 has bits 8, 7, 5
    // and 2 set and gives "rw-r--r--". The first character stays '?' when the type is none of the
    // three above, as with a mode of 0.
    for (int i = 0; i < 9; ++i) {
        if ((perm & (1UL << (8 - i))) != 0) {
            s[static_cast<std::size_t>(i) + 1] = rwx[i];
        }
    }
    return s;
}

// An "ls -l" line for a server that sends none of its own.
std::string long_line(const std::string &name, const LIBSSH2_SFTP_ATTRIBUTES &a) {
    char when[32] = "";
    if ((a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) {
        const auto t = static_cast<std::time_t>(a.mtime);
        std::tm tm{};
        // UTC, so the line does not depend on this machine's time zone; the format shows no year.
        gmtime_r(&t, &tm);
        std::strftime(when, sizeof when, "%b %e %H:%M", &tm);
    }
    const bool ids = (a.flags & LIBSSH2_SFTP_ATTR_UIDGID) != 0;
    // Gives a line such as "-rw-r--r-- 1 1000 1000 42 Jan  2 03:04 a.txt". The link count is a
    // fixed 1, since SFTP version 3 attributes carry none, and owner and group are "?" when the
    // server left them out.
    return mode_text((a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 ? a.permissions : 0) + " 1 " +
           (ids ? std::to_string(a.uid) : "?") + " " + (ids ? std::to_string(a.gid) : "?") + " " +
           std::to_string(a.filesize) + " " + when + " " + name;
}

RemoteFacts facts_of(const std::string &name, const LIBSSH2_SFTP_ATTRIBUTES &a) {
    RemoteFacts f;
    f.name = name;
    // A server may leave out any group of attributes, and the flags say which ones it sent. A fact
    // without its flag keeps the default of RemoteFacts instead of taking a value nobody gave.
    if ((a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0) {
        const unsigned long p = a.permissions;
        f.type = LIBSSH2_SFTP_S_ISREG(p)   ? FileType::File
                 : LIBSSH2_SFTP_S_ISDIR(p) ? FileType::Dir
                 : LIBSSH2_SFTP_S_ISLNK(p) ? FileType::Link
                                           : FileType::Other;
        // The type character is cut off, leaving the nine of the rights.
        f.perm = mode_text(p).substr(1);
    }
    if ((a.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
        f.size = static_cast<std::int64_t>(a.filesize);
    }
    if ((a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) {
        f.modified = static_cast<std::time_t>(a.mtime);
    }
    return f;
}

bool has_wildcards(const std::string &s) {
    return s.find_first_of("*?[") != std::string::npos;
}

// The lines of a listing of `pattern`: a folder lists its entries (not
// "." and ".."), a file itself, and wildcards in the last part of the
// name pick entries of the folder before it.
std::vector<std::string> listing(Call &call, const std::string &pattern, bool long_form) {
    std::string folder = pattern;
    std::string match;
    LIBSSH2_SFTP_ATTRIBUTES a{};
    if (has_wildcards(pattern)) {
        const auto slash = pattern.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
        match = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    } else if (!pattern.empty() && call.stat(call.path(pattern), a) && !LIBSSH2_SFTP_S_ISDIR(a.permissions)) {
        std::string line = pattern;
        if (long_form) {
            const auto slash = pattern.rfind('/');
            line = long_line(slash == std::string::npos ? pattern : pattern.substr(slash + 1), a);
        }
        return {line};
    }
    const std::string p = call.path(folder);
    Handle h(call, open_remote(call, p, 0, 0, LIBSSH2_SFTP_OPENDIR, "opendir"));
    if (h.get() == nullptr) {
        call.conn().fail("cannot list " + p, FTPCOMMAND);
    }
    std::vector<std::string> lines;
    std::string name(4096, '\0');
    std::string longentry(8192, '\0');
    for (;;) {
        const int n = call.run(
            [&] {
                return libssh2_sftp_readdir_ex(h.get(), name.data(), name.size(), longentry.data(),
                                               longentry.size(), &a);
            },
            "readdir");
        if (n == 0) {
            break;
        }
        if (n < 0) {
            call.conn().fail("listing " + p, FTPCOMMAND);
        }
        // The buffer is used again for each entry and may still hold the end of a longer name, so
        // just the returned length counts.
        const std::string entry = name.substr(0, static_cast<std::size_t>(n));
        if (entry == "." || entry == ".." ||
            (!match.empty() && ::fnmatch(match.c_str(), entry.c_str(), 0) != 0)) {
            continue;
        }
        if (!long_form) {
            lines.push_back(entry);
            continue;
        }
        const std::string server_line = longentry.c_str();
        // The server's own line is preferred; long_line() fills in when it sent none.
        lines.push_back(server_line.empty() ? long_line(entry, a) : server_line);
    }
    return lines;
}

} // namespace

bool is_sftp(const Logon &l) {
    return common::starts_with_ignore_case(l.host, "sftp://");
}

void reget(const Logon &l, const char *local, const char *remote, int type) {
    if (type == FTP_TYPE_ASCII) {
        throw FtpError(FTPCOMMAND, "a resumed transfer must be binary");
    }
    check_type(type);
    const std::string r = checked_name(remote, "remote name");
    const std::string path = checked_local(local);
    LocalFile file = LocalFile::for_writing(path, true);
    // The total is -1, unknown, until download() has asked the server for the size.
    TransferScope progress(r, -1);
    with_connection(l, [&](Call &call) { download(call, call.path(r), file, true); });
}

void reput(const Logon &l, const char *local, const char *remote, int type) {
    if (type == FTP_TYPE_ASCII) {
        throw FtpError(FTPCOMMAND, "a resumed transfer must be binary");
    }
    check_type(type);
    const std::string r = checked_name(remote, "remote name");
    const std::string path = checked_local(local);
    LocalFile file = LocalFile::for_reading(path);
    const std::int64_t length = local_size(file.fd());
    // The length decides where to go on and is checked again at the end, so a pipe or a device
    // cannot be resumed from.
    if (length < 0) {
        errno = EINVAL;
        throw FtpError(FTPLOCALFILE, "cannot resume from " + path + ": not a regular file");
    }
    TransferScope progress(r, length);
    with_connection(l, [&](Call &call) {
        const std::string target = call.path(r);
        LIBSSH2_SFTP_ATTRIBUTES a{};
        std::int64_t there = 0;
        if (call.stat(target, a)) {
            there = static_cast<std::int64_t>(a.filesize);
        } else if (call.conn().sftp_status() != LIBSSH2_FX_NO_SUCH_FILE) {
            call.conn().fail("stat " + target, FTPCOMMAND);
        }
        if (there == length) {
            return; // complete already
        }
        if (there > length) {
            throw FtpError(FTPFAILURE, r + " is longer than " + path + " (" + std::to_string(there) + " > " +
                                           std::to_string(length) + " bytes): not a part of it");
        }
        // Opened without the truncate flag, which would throw away the very bytes the resume
        // builds on.
        Handle h(call, open_remote(call, target, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT, file_mode,
                                   LIBSSH2_SFTP_OPENFILE, "open for resuming"));
        if (h.get() == nullptr) {
            call.conn().fail("cannot open " + target, FTPCOMMAND);
        }
        // Both sides must move to the same offset: with 300 bytes on the server and 1000 here,
        // upload() reads from 300 and writes to 300, sending 700.
        libssh2_sftp_seek64(h.get(), static_cast<libssh2_uint64_t>(there));
        if (::lseek(file.fd(), static_cast<off_t>(there), SEEK_SET) != static_cast<off_t>(there)) {
            throw FtpError(FTPLOCALFILE, "cannot seek in the local file");
        }
        progress.restart();
        progress.set_done(there);
        upload(call, h, file.fd(), target);
        // The server's own word on the length, as after an FTP resume.
        LIBSSH2_SFTP_ATTRIBUTES after{};
        // upload() has closed the handle by now, so this is the length as stored. A local file
        // that grew during the upload is caught here too, since `length` was taken at the start.
        if (!call.stat(target, after) || static_cast<std::int64_t>(after.filesize) != length) {
            throw FtpError(FTPABORT, "after the upload " + r + " does not have the local length " +
                                         std::to_string(length));
        }
    });
}

void get(const Logon &l, const char *local, const char *remote, const char *mode, int type) {
    check_type(type);
    const std::string r = checked_name(remote, "remote name");
    const std::string path = checked_local(local);
    // No mode means "w".
    const std::string m = mode ? mode : "w";
    if (m != "w" && m != "a") {
        errno = EINVAL;
        throw FtpError(FTPLOCALFILE, "local file mode must be \"w\" or \"a\"");
    }
    LocalFile file = LocalFile::for_writing(path, m == "a");
    TransferScope progress(r, -1);
    with_connection(l, [&](Call &call) { download(call, call.path(r), file); });
}

void put(const Logon &l, const char *local, const char *remote, int type, PutKind kind) {
    check_type(type);
    // A name may be missing only for Unique, where open_unique() falls back on its own base name;
    // the progress then goes by the local path.
    const std::string r =
        kind == PutKind::Unique && remote == nullptr ? std::string() : checked_name(remote, "remote name");
    const std::string path = checked_local(local);
    LocalFile file = LocalFile::for_reading(path);
    TransferScope progress(r.empty() ? path : r, local_size(file.fd()));
    with_connection(l, [&](Call &call) {
        // A retry on a fresh connection sends the file from its start.
        ::lseek(file.fd(), 0, SEEK_SET);
        // Takes back what a first attempt may already have counted, to match the rewound file.
        progress.restart();
        std::string target = call.path(r);
        LIBSSH2_SFTP_HANDLE *raw = nullptr;
        std::string chosen;
        switch (kind) {
        case PutKind::Store:
            raw = open_remote(call, target, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                              file_mode, LIBSSH2_SFTP_OPENFILE, "create");
            break;
        case PutKind::Append:
            raw = open_remote(call, target, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_APPEND,
                              file_mode, LIBSSH2_SFTP_OPENFILE, "open for appending");
            break;
        case PutKind::Unique:
            raw = open_unique(call, r, chosen);
            // Follows the name really created, so that failure texts speak of that file.
            // open_unique() throws when it finds no name, so the null test below concerns the
            // other two kinds.
            target = call.path(chosen);
            break;
        }
        if (raw == nullptr) {
            call.conn().fail("cannot open " + target, FTPCOMMAND);
        }
        Handle h(call, raw);
        if (kind == PutKind::Append) {
            // Servers that ignore the append flag still write at the offset
            // given: start at the file's end.
            LIBSSH2_SFTP_ATTRIBUTES a{};
            if (call.run([&] { return libssh2_sftp_fstat_ex(h.get(), &a, 0); }, "fstat") != 0) {
                call.conn().fail("stat " + target, FTPCOMMAND);
            }
            libssh2_sftp_seek64(h.get(), a.filesize);
        }
        upload(call, h, file.fd(), target);
    });
}

// An SFTP remove is for files and links; folders go through directory() with "RMD".
void remove(const Logon &l, const char *name) {
    const std::string n = checked_name(name, "remote name");
    simple(l, "delete " + n, [&](Call &call) {
        const std::string p = call.path(n);
        return call.run(
            [&] {
                return libssh2_sftp_unlink_ex(call.conn().sftp(), p.data(), static_cast<unsigned>(p.size()));
            },
            "remove " + p);
    });
}

void rename(const Logon &l, const char *from, const char *to) {
    const std::string a = checked_name(from, "old name");
    const std::string b = checked_name(to, "new name");
    simple(l, "rename " + a + " to " + b, [&](Call &call) {
        // Each name is resolved on its own, so a relative old name and an absolute new one move
        // the file to another folder.
        const std::string pa = call.path(a);
        const std::string pb = call.path(b);
        return call.run(
            [&] {
                return libssh2_sftp_rename_ex(call.conn().sftp(), pa.data(), static_cast<unsigned>(pa.size()),
                                              pb.data(), static_cast<unsigned>(pb.size()),
                                              LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                                  LIBSSH2_SFTP_RENAME_NATIVE);
            },
            "rename " + pa + " " + pb);
    });
}

void list(const Logon &l, const char *local, const char *pattern, bool long_form) {
    const std::string path = checked_local(local);
    std::string pat;
    if (pattern != nullptr) {
        check_no_line_breaks(pattern);
        pat = pattern;
    }
    LocalFile file = LocalFile::for_writing(path, false);
    with_connection(l, [&](Call &call) {
        const std::vector<std::string> lines = listing(call, pat, long_form);
        // Called once the listing is complete, so a folder that cannot be read fails before any
        // writing has begun.
        file.begin_write();
        std::string text;
        for (const std::string &line : lines) {
            text += line;
            text += '\n';
        }
        if (!write_all(file.fd(), text.data(), text.size())) {
            throw FtpError(FTPLOCALFILE, std::string("writing the listing: ") + std::strerror(errno));
        }
    });
}

void listinfo(const Logon &l, const char *folder, const std::function<bool(const RemoteFacts &)> &each) {
    std::string where;
    if (folder != nullptr && *folder != '\0') {
        check_no_line_breaks(folder);
        where = folder;
    }
    std::vector<RemoteFacts> entries;
    with_connection(l, [&](Call &call) {
        // Drops what a first attempt on a dead connection may have gathered, so no entry appears
        // twice.
        entries.clear();
        const std::string p = call.path(where);
        Handle h(call, open_remote(call, p, 0, 0, LIBSSH2_SFTP_OPENDIR, "opendir"));
        if (h.get() == nullptr) {
            call.conn().fail("cannot list " + p, FTPCOMMAND);
        }
        std::string name(4096, '\0');
        for (;;) {
            LIBSSH2_SFTP_ATTRIBUTES a{};
            const int n = call.run(
                [&] { return libssh2_sftp_readdir_ex(h.get(), name.data(), name.size(), nullptr, 0, &a); },
                "readdir");
            if (n == 0) {
                break;
            }
            if (n < 0) {
                call.conn().fail("listing " + p, FTPCOMMAND);
            }
            const std::string entry = name.substr(0, static_cast<std::size_t>(n));
            if (entry != "." && entry != "..") {
                entries.push_back(facts_of(entry, a));
            }
        }
    });
    // The caller's function runs after with_connection() has returned: a retry cannot hand it an
    // entry twice, its exceptions do not pass through the connection handling, and it may itself
    // start operations that use or replace the cached connection.
    for (const RemoteFacts &f : entries) {
        if (!each(f)) {
            throw FtpError(FTPFAILURE, "the listing was stopped by the caller");
        }
    }
}

RemoteFacts fileinfo(const Logon &l, const char *remote) {
    const std::string r = checked_name(remote, "remote name");
    RemoteFacts out;
    with_connection(l, [&](Call &call) {
        LIBSSH2_SFTP_ATTRIBUTES a{};
        const std::string p = call.path(r);
        // Does not follow links, so a link is reported as FileType::Link and not as what it points
        // to.
        if (!call.stat(p, a, LIBSSH2_SFTP_LSTAT)) {
            call.conn().fail("facts of " + r, FTPCOMMAND);
        }
        out = facts_of(r, a);
    });
    return out;
}

void pwd(const Logon &l, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        throw FtpError(FTPFAILURE, "no buffer for the directory");
    }
    buf[0] = '\0';
    with_connection(l, [&](Call &call) {
        const std::string dir = call.realpath(call.path("."));
        // The ending zero needs a place too: "/home" has 5 characters and is refused with a size
        // of 5 but fits into 6. Unlike in sys(), a path is not cut, since a shortened one would
        // name another folder.
        if (dir.size() >= static_cast<std::size_t>(size)) {
            throw FtpError(FTPFAILURE, "directory longer than the buffer");
        }
        copy_out(dir, buf, size);
    });
}

void directory(const Logon &l, const char *verb, const char *dir) {
    if (dir == nullptr) {
        throw FtpError(FTPCOMMAND, std::string(verb) + " without a directory");
    }
    const std::string d = checked_name(dir, "directory");
    // "MKD" and "RMD" are told apart here; any other verb is taken as a change of folder.
    const std::string_view v(verb);
    if (v == "MKD") {
        simple(l, "mkdir " + d, [&](Call &call) {
            const std::string p = call.path(d);
            return call.run(
                [&] {
                    return libssh2_sftp_mkdir_ex(call.conn().sftp(), p.data(),
                                                 static_cast<unsigned>(p.size()), folder_mode);
                },
                "mkdir " + p);
        });
        return;
    }
    if (v == "RMD") {
        simple(l, "rmdir " + d, [&](Call &call) {
            const std::string p = call.path(d);
            return call.run(
                [&] {
                    return libssh2_sftp_rmdir_ex(call.conn().sftp(), p.data(),
                                                 static_cast<unsigned>(p.size()));
                },
                "rmdir " + p);
        });
        return;
    }
    const bool absolute = !d.empty() && d.front() == '/';
    with_connection(
        l,
        [&](Call &call) {
            // The server resolves the name first, so what is kept is its own absolute form: "../c"
            // from "/a/b" is stored as "/a/c" where no links are involved. Repeated relative
            // changes do not pile up, and a later reconnect can check the path as it stands.
            const std::string target = call.realpath(call.path(d));
            LIBSSH2_SFTP_ATTRIBUTES a{};
            if (!call.stat(target, a)) {
                call.conn().fail("cd " + d, FTPCOMMAND);
            }
            if (!LIBSSH2_SFTP_S_ISDIR(a.permissions)) {
                throw FtpError(FTPCOMMAND, "cd " + d + ": not a folder");
            }
            // Only a change that succeeded moves the caller.
            cache().cwd = target;
            cache().placed = true;
        },
        absolute ? Place::NotNeeded : Place::Needed);
}

void sys(const Logon &l, char *buf, int size) {
    // A missing buffer is no error here, unlike in pwd(): the connection is still made and the
    // text dropped. Emptying the buffer first means a failed call leaves an empty string.
    if (buf != nullptr && size > 0) {
        buf[0] = '\0';
    }
    with_connection(l, [&](Call &call) {
        // libssh2 speaks SFTP version 3 only, and servers that speak a
        // later one answer its version 3 greeting in kind.
        copy_out("SFTP " + std::to_string(LIBSSH2_SFTP_VERSION) + " " + call.conn().server_banner(), buf,
                 size);
    });
}

void refuse_raw_command() {
    throw FtpError(FTPCOMMAND, ssh::reason::no_ftp_commands);
}

void refuse_third_party() {
    throw FtpError(FTPPROXYTHIRD, ssh::reason::no_third_party);
}

// Ends the calling thread's connection. Unlike after a lost connection the folder is forgotten
// too, so the next call starts in the log-in folder. Calling it with nothing open is allowed, as
// resetting a null `conn` does nothing.
void close_session() {
    Cache &cc = cache();
    cc.conn.reset();
    forget_logon(cc.key);
    cc.cwd.clear();
    cc.placed = false;
}

} // namespace remfile::sftp
