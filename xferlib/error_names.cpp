// The FTPERRNO names of remfile's error numbers, the variable set from
// them, and the FtpPing results.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"
#include "rexxbind/ascii.h"
#include "rexxbind/numbers.h"
#include "rexxbind/result.h"
#include "rexxbind/variables.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xferlib {

// Turns numeric outcomes into the text a script sees, with the plain decimal number for a value
// that has no name; GetFtpErrno publishes whatever ftperrno holds when called, so handlers call it
// after their last change.
std::string ftp_errno_text(int number) {
    static constexpr std::array<const char *, 13> names = {
        "FTPSERVICE",   "FTPHOST",       "FTPSOCKET",   "FTPCONNECT", "FTPLOGIN",
        "FTPABORT",     "FTPLOCALFILE",  "FTPDATACONN", "FTPCOMMAND", "FTPPROXYTHIRD",
        "FTPNOPRIMARY", "FTPNOXLATETBL", "FTPFAILURE"};
    // Names count from 1: 1 gives names[0], 13 gives names[12], and 0 falls through to "0", which
    // scripts test as no error.
    if (number >= 1 && number <= static_cast<int>(names.size())) {
        return names[static_cast<std::size_t>(number - 1)];
    }
    return std::to_string(number);
}

void GetFtpErrno() {
    // A writable array, because RxVarSet strips blanks in place.
    char name[] = "FTPERRNO";
    RxVarSet(name, nullptr, ftp_errno_text(ftperrno).c_str());
}

std::string ping_result_text(int outcome) {
    // Positive outcomes leave here as digits, so the cases below can match only zero or negative
    // values.
    if (outcome > 0) {
        return std::to_string(outcome);
    }
    switch (outcome) {
    case PINGREPLY:
        return "PINGREPLY";
    case PINGSOCKET:
        return "PINGSOCKET";
    case PINGPROTO:
        return "PINGPROTO";
    case PINGSEND:
        return "PINGSEND";
    case PINGRECV:
        return "PINGRECV";
    case PINGHOST:
        return "PINGHOST";
    default:
        return std::to_string(outcome);
    }
}

} // namespace xferlib
