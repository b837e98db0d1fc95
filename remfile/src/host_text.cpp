#include "host_text.h"

#include "errors.h"

#include "common/ascii.h"

#include <algorithm>

namespace remfile {
namespace {

[[noreturn]] void bad_host(std::string_view why) {
    throw FtpError(FTPHOST, std::string("bad host text: ") + std::string(why));
}

// No blanks, control bytes or slashes: they are never part of a host name
// or port and would only reach the resolver or a trace line (a slash is
// most likely a URL path, which a host text does not take).
bool plain(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7f && c != '/';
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

// Takes a leading "scheme://" off `text`; Plain when there is none.
Security take_scheme(std::string_view &text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) {
        return Security::Plain;
    }
    const std::string scheme = common::ascii_lowercase(text.substr(0, sep));
    text.remove_prefix(sep + 3);
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    if (scheme == "ftp") {
        return Security::Plain;
    }
    if (scheme == "ftpes") {
        return Security::ExplicitTls;
    }
    if (scheme == "ftps") {
        return Security::ImplicitTls;
    }
    if (scheme == "sftp") {
        return Security::Ssh;
    }
    bad_host("unknown scheme");
}

HostText parse_plain_host_text(std::string_view text, std::string_view default_service) {
    // 253 for a DNS name, plus room for brackets and a port or service name.
    if (text.empty() || text.size() > 320) {
        bad_host("empty or too long");
    }
    if (!plain(text)) {
        bad_host("blank, control character or slash");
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

} // namespace

HostText parse_host_text(std::string_view text, std::string_view default_service) {
    if (text.size() > 340) {
        bad_host("empty or too long");
    }
    const Security security = take_scheme(text);
    if (security == Security::ImplicitTls && default_service == "21") {
        default_service = "990";
    }
    if (security == Security::Ssh && default_service == "21") {
        default_service = "22";
    }
    HostText h = parse_plain_host_text(text, default_service);
    h.security = security;
    return h;
}

} // namespace remfile
