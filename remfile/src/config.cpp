/*
 * Reads the timeouts, the listing limit and the trace switch from the environment afresh on each
 * call, keeping no state and falling back to defaults silently.
 */
#include "config.h"

#include <cmath>
#include <cstdlib>

namespace remfile {
namespace {

int env_ms(const char *name, int default_ms) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return default_ms;
    }
    char *end = nullptr;
    const double seconds = std::strtod(v, &end);
    // A day is plenty; anything larger is a typo and would overflow int ms.
    if (end == v || *end != '\0' || !(seconds > 0) || seconds > 86400) {
        return default_ms;
    }
    // Rounded up so that a tiny positive value never becomes 0 ms: "0.0001" gives 0.1 and then 1.
    return static_cast<int>(std::ceil(seconds * 1000));
}

} // namespace

Timeouts current_timeouts() {
    return {env_ms("REMFILE_CONNECT_TIMEOUT", 30000), env_ms("REMFILE_REPLY_TIMEOUT", 60000),
            env_ms("REMFILE_PING_TIMEOUT", 10000)};
}

std::uint64_t listing_max_bytes() {
    constexpr std::uint64_t fallback = std::uint64_t{128} << 20;
    const char *v = std::getenv("REMFILE_LISTING_MAX");
    // strtoull alone would accept leading spaces and a sign, and "-1" would wrap round to a huge
    // limit.
    if (v == nullptr || *v < '0' || *v > '9') {
        return fallback;
    }
    char *end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return (*end != '\0' || n == 0) ? fallback : n;
}

bool trace_enabled() {
    const char *v = std::getenv("REMFILE_TRACE");
    return v != nullptr && v[0] == '1' && v[1] == '\0';
}

} // namespace remfile
