// Bounded parser of FTP control-connection replies.
//
// A reply is one line "xyz text" or several lines that open with "xyz-" and
// end with a line that starts "xyz " (the same code). Real servers use the
// multi-line form on greetings, logins, 150 (STOU), 226, 211, 213 and 214:
//   220-pyftpdlib 1.5.7 ready.
//   220 (second line)
//   150-FILE: /tmp/x.1
//   150 Opening data connection.
// The parser takes bytes as they come and stops at the end of one reply, so
// bytes of a following reply (a server may send 150 and 226 in one packet)
// stay with the caller. Lines and replies are bounded: a server that sends a
// line of a megabyte or a reply that never ends gets TooLong, not our memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace remfile {

struct Reply {
    int code = 0;
    std::vector<std::string> lines; // as received, line ends removed

    int kind() const { return code / 100; } // 1 preliminary ... 5 permanent error
    bool positive() const { return code >= 100 && code < 400; }
    // All lines joined by LF.
    std::string text() const;
    // The text of the last line after "xyz ", e.g. "UNIX Type: L8".
    std::string last_line_message() const;
};

class ReplyParser {
  public:
    static constexpr std::size_t max_line = 8192;   // bytes of one line, line end included
    static constexpr std::size_t max_reply = 65536; // bytes of one whole reply

    enum class Status { NeedMore, Complete, Malformed, TooLong };

    // Consumes bytes of `data` up to the end of the current reply and says
    // how far it got in `consumed`. After Complete, take() hands the reply
    // over and the parser starts afresh. After Malformed or TooLong the
    // stream cannot be trusted any more; reset() before reuse.
    Status feed(std::string_view data, std::size_t &consumed);
    Reply take();
    void reset();

  private:
    Status finish_line();

    Reply reply_;
    std::string line_;
    std::size_t total_ = 0;
    bool multi_ = false;
    Status status_ = Status::NeedMore;
};

// Parses one complete reply out of `bytes` (for tests and the fuzzer).
ReplyParser::Status parse_reply(std::string_view bytes, Reply &out, std::size_t &consumed);

} // namespace remfile
