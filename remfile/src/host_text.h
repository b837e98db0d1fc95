// The host text of the entries: "name", "name:port", "[v6]:port", "[v6]",
// an IPv4 literal, or a bare IPv6 literal (two colons or more, so no port).
// The port may be a number or a service name; 21 ("ftp") when absent.
#pragma once

#include <string>
#include <string_view>

namespace remfile {

struct HostText {
    std::string node;    // what getaddrinfo resolves
    std::string service; // "21" unless given
};

// Throws FtpError(FTPHOST) for text that cannot name a host, and
// FtpError(FTPSERVICE) for a port number outside 1 to 65535.
HostText parse_host_text(std::string_view text, std::string_view default_service = "21");

} // namespace remfile
