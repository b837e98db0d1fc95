// See reply_parser.h. The parser never looks ahead past one line: each byte
// is either appended to the current line (bounded) or ends it.
#include "reply_parser.h"

namespace remfile {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "xyz" with x from 1 to 5: the only codes RFC 959 defines. 0xx and 6xx+
// replies come from things that are not FTP servers (an HTTP or SMTP port).
bool has_code(const std::string &line) {
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && is_digit(line[1]) && is_digit(line[2]);
}

int code_of(const std::string &line) {
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

std::string Reply::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

std::string Reply::last_line_message() const {
    if (lines.empty()) {
        return {};
    }
    const std::string &last = lines.back();
    return last.size() > 4 ? last.substr(4) : std::string();
}

void ReplyParser::reset() {
    reply_ = Reply();
    line_.clear();
    total_ = 0;
    multi_ = false;
    status_ = Status::NeedMore;
}

Reply ReplyParser::take() {
    Reply r = std::move(reply_);
    reset();
    return r;
}

ReplyParser::Status ReplyParser::finish_line() {
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    if (line_.find('\0') != std::string::npos) {
        return Status::Malformed; // would cut every C string made from it
    }
    if (reply_.lines.empty()) {
        // The first line fixes the code and whether more lines follow.
        if (!has_code(line_) || (line_.size() > 3 && line_[3] != ' ' && line_[3] != '-')) {
            return Status::Malformed;
        }
        reply_.code = code_of(line_);
        multi_ = line_.size() > 3 && line_[3] == '-';
        reply_.lines.push_back(std::move(line_));
        line_.clear();
        return multi_ ? Status::NeedMore : Status::Complete;
    }
    // Inside a multi-line reply any text may appear, even lines that start
    // with other digits; only "xyz " with the opening code (or a bare "xyz")
    // ends it.
    const bool last =
        has_code(line_) && code_of(line_) == reply_.code && (line_.size() == 3 || line_[3] == ' ');
    reply_.lines.push_back(std::move(line_));
    line_.clear();
    return last ? Status::Complete : Status::NeedMore;
}

ReplyParser::Status ReplyParser::feed(std::string_view data, std::size_t &consumed) {
    consumed = 0;
    if (status_ == Status::Malformed || status_ == Status::TooLong || status_ == Status::Complete) {
        return status_;
    }
    while (consumed < data.size()) {
        const char c = data[consumed++];
        if (++total_ > max_reply) {
            return status_ = Status::TooLong;
        }
        if (c != '\n') {
            if (line_.size() + 1 >= max_line) {
                return status_ = Status::TooLong;
            }
            line_ += c;
            continue;
        }
        status_ = finish_line();
        if (status_ != Status::NeedMore) {
            return status_;
        }
    }
    return status_;
}

ReplyParser::Status parse_reply(std::string_view bytes, Reply &out, std::size_t &consumed) {
    ReplyParser p;
    const ReplyParser::Status s = p.feed(bytes, consumed);
    if (s == ReplyParser::Status::Complete) {
        out = p.take();
    }
    return s;
}

} // namespace remfile
