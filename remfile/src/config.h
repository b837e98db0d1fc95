// Run-time settings taken from the environment at each call, so a test or a
// script can shorten the waits without rebuilding:
//   REMFILE_CONNECT_TIMEOUT  seconds for connect() and for the server's
//                            active-mode data connection (default 30)
//   REMFILE_REPLY_TIMEOUT    seconds of silence allowed while waiting for a
//                            reply or for transfer data (default 60)
//   REMFILE_PING_TIMEOUT     seconds to wait for an ICMP echo reply (default 10)
//   REMFILE_TRACE            when set to 1, the protocol exchange goes to
//                            stderr, with the password masked
//   REMFILE_LISTING_MAX      bytes one listing (ftpls, ftpdir) may bring
//                            (default 128 MiB, about four million names);
//                            a longer one fails with FTPFAILURE
// Values may have a fraction ("0.5"); a missing, malformed or non-positive
// value means the default. The TLS settings REMFILE_CA_FILE and
// REMFILE_TLS_PIN are read where TLS is set up (tls.h).
#pragma once

#include <cstdint>

namespace remfile {

struct Timeouts {
    int connect_ms;
    int reply_ms;
    int ping_ms;
};

Timeouts current_timeouts();
std::uint64_t listing_max_bytes();
bool trace_enabled();

} // namespace remfile
