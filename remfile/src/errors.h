// Failures inside remfile travel as FtpError exceptions carrying the
// ftperrno value; the extern "C" entries catch them and turn them into -1
// and ftperrno. ConnectionLost marks failures where the control connection
// went away, which the session cache may answer by reconnecting once.
#pragma once

#include "remfile.h"

#include <stdexcept>
#include <string>

namespace remfile {

// The system's text for an errno value, in English whatever the locale:
// a reason is one line in one language ("cannot connect to ...:
// Connection refused"), not half Turkish under tr_TR.UTF-8.
std::string system_error_text(int errnum);

class FtpError : public std::runtime_error {
  public:
    FtpError(int code, const std::string &what) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// The control connection was closed or reset by the peer. `before_reply`
// is true when no reply of the current command had arrived yet, which is
// when retrying the whole call on a fresh connection is safe.
class ConnectionLost : public FtpError {
  public:
    ConnectionLost(int code, const std::string &what, bool before_reply)
        : FtpError(code, what), before_reply_(before_reply) {}
    bool before_reply() const noexcept { return before_reply_; }

  private:
    bool before_reply_;
};

} // namespace remfile
