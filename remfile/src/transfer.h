// One command with a data connection (RETR, STOR, STOU, APPE, LIST, NLST),
// from the mode and type commands to the final reply, and the local-file
// ends of the transfers.
#pragma once

#include "control.h"
#include "errors.h"
#include "socket_io.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace remfile {

enum class Direction { ToLocal, ToServer };

// A local file opened for one transfer. For downloads it is opened (and
// created if missing) before anything is sent, so a file that cannot be
// written fails with FTPLOCALFILE at once; its old content is kept until
// the server has accepted the command.
class LocalFile {
  public:
    static LocalFile for_reading(const std::string &path);
    static LocalFile for_writing(const std::string &path, bool append);
    // An anonymous file in memory (a listing to be parsed), gone when closed.
    static LocalFile scratch();
    LocalFile() = default;
    LocalFile(LocalFile &&o) noexcept
        : fd_(std::move(o.fd_)), path_(std::move(o.path_)), created_(o.created_), append_(o.append_),
          began_(o.began_), made_dev_(o.made_dev_), made_ino_(o.made_ino_) {
        o.created_ = false; // the moved-from object must not remove the file
    }
    LocalFile &operator=(LocalFile &&) = delete;
    // A file this transfer created and never wrote (the call failed before
    // the server sent anything) is removed again, if the name still leads
    // to it and it is still empty.
    ~LocalFile();
    // Whether this call made the file (for the tests).
    bool created() const { return created_; }

    int fd() const { return fd_.get(); }
    // The server answered 1xx: a replacing download may now empty the file.
    void begin_write();
    // The command was refused: remove a file this transfer created.
    void abandon();

  private:
    bool still_ours_and_empty() const;

    Fd fd_;
    std::string path_;
    bool created_ = false;
    bool append_ = false;
    bool began_ = false;
    dev_t made_dev_ = 0; // the file this call made, by device and inode
    ino_t made_ino_ = 0;
};

struct TransferOutcome {
    Reply preliminary; // the 1xx reply (empty when the server went straight to 2xx)
    Reply final;
};

// Sends TYPE when the session's type differs, sets up the data connection,
// sends `command`, moves the data between `file` and the connection
// (converting line ends when ascii), and reads the final reply.
// Errors: FTPCOMMAND when the server refuses the command, FTPDATACONN when
// the data connection cannot be made, FTPABORT when the transfer breaks off
// or the server reports failure at its end, FTPLOCALFILE for local I/O.
// A `restart` offset above 0 sends "REST offset" right before the command
// (after the data connection is set up, as some servers forget the offset
// on EPSV); a server that does not answer 350 gives RestRefused.
TransferOutcome run_transfer(Control &c, const std::string &command, Direction dir, LocalFile &file,
                             bool ascii, bool accept_no_data = false, std::int64_t restart = 0);

// REST was not accepted (FTPCOMMAND).
class RestRefused : public FtpError {
  public:
    using FtpError::FtpError;
};

// The size a server announces in its 1xx reply to RETR, or -1:
//   150 Opening BINARY mode data connection for big.bin (40000000 bytes).
std::int64_t size_in_reply(const Reply &r);

// Sends "TYPE A" or "TYPE I" unless the session is already there.
void ensure_type(Control &c, bool ascii);

} // namespace remfile
