// The host text of the entries: "name", "name:port", "[v6]:port", "[v6]",
// an IPv4 literal, or a bare IPv6 literal (two colons or more, so no port).
// The port may be a number or a service name; 21 ("ftp") when absent.
// Any of these may follow a scheme that says how the connection is secured:
//   ftp://    plain (the same as no scheme)
//   ftpes://  explicit TLS: AUTH TLS right after the greeting; port 21
//   ftps://   implicit TLS from the first byte; port 990
//   sftp://   SSH file transfer (sftp_operations.h); port 22
// and may end in one "/". The scheme is case-insensitive.
#pragma once

#include <string>
#include <string_view>

namespace remfile {

enum class Security { Plain, ExplicitTls, ImplicitTls, Ssh };

struct HostText {
    std::string node;    // what getaddrinfo resolves
    std::string service; // "21" (990 for ftps://) unless given
    Security security = Security::Plain;
};

// Throws FtpError(FTPHOST) for text that cannot name a host (an unknown
// scheme included), and
// FtpError(FTPSERVICE) for a port number outside 1 to 65535.
HostText parse_host_text(std::string_view text, std::string_view default_service = "21");

} // namespace remfile
