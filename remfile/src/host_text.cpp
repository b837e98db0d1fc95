#include "host_text.h"

#include "errors.h"

#include <algorithm>

namespace remfile {
namespace {

[[noreturn]] void bad_host(std::string_view why) {
    throw FtpError(FTPHOST, std::string("bad host text: ") + std::string(why));
}

// No blanks or control bytes: they are never part of a host name and would
// only reach the resolver or a trace line.
bool plain(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7f;
    });
}

// getaddrinfo() takes any decimal number as a port and keeps its low 16
// bits ("99999" connects to 34463), so a number is checked here.
std::string checked_service(std::string_view service) {
    if (!service.empty() &&
        std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto digits = service.find_first_not_of('0');
        const std::string_view n =
            digits == std::string_view::npos ? std::string_view() : service.substr(digits);
        if (n.empty() || n.size() > 5 || std::stoi(std::string(n)) > 65535) {
            throw FtpError(FTPSERVICE, "port out of range: " + std::string(service));
        }
    }
    return std::string(service);
}

} // namespace

HostText parse_host_text(std::string_view text, std::string_view default_service) {
    // 253 for a DNS name, plus room for brackets and a port or service name.
    if (text.empty() || text.size() > 320) {
        bad_host("empty or too long");
    }
    if (!plain(text)) {
        bad_host("blank or control character");
    }
    HostText h;
    h.service = std::string(default_service);
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) {
            bad_host("unclosed bracket");
        }
        h.node = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || rest.size() == 1) {
                bad_host("text after the bracket");
            }
            h.service = checked_service(rest.substr(1));
        }
        return h;
    }
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons >= 2) {
        h.node = std::string(text); // a bare IPv6 literal
        return h;
    }
    if (colons == 1) {
        const auto colon = text.find(':');
        if (colon == 0 || colon + 1 == text.size()) {
            bad_host("empty name or port");
        }
        h.node = std::string(text.substr(0, colon));
        h.service = checked_service(text.substr(colon + 1));
        return h;
    }
    h.node = std::string(text);
    return h;
}

} // namespace remfile
