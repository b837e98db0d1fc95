// Line-end conversion for ASCII (TYPE A) transfers. The wire carries CR LF;
// local text files end lines with LF. Servers differ in whether they
// convert: vsftpd sends a stored file byte for byte even in TYPE A, so a
// file with LF ends reaches us with bare LF, and one stored with CR LF
// arrives with CR LF. The download side therefore turns CR LF into LF and
// leaves every other byte (a bare LF, a lone CR) alone.
#pragma once

#include <cstddef>
#include <string>

namespace remfile {

// Wire to disk. A CR at the end of one chunk waits for the next one.
class CrlfToLf {
  public:
    void convert(const char *data, std::size_t size, std::string &out);
    void finish(std::string &out); // the stream ended: a held CR is data
  private:
    bool held_cr_ = false;
};

// Disk to wire: every LF becomes CR LF.
void lf_to_crlf(const char *data, std::size_t size, std::string &out);

} // namespace remfile
