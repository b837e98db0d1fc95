// Time conversions for the facts, done by arithmetic rather than through
// the C library's time zone machinery: the facts are UTC, and mktime or
// timegm would bring the process's TZ or locale into it.
#include "facts.h"

#include <cstdio>
#include <cstring>

namespace remfile {
namespace {

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` indexes the table, so it must be 1 to 12; utc_time() tests the month before it calls this.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian), after H. Hinnant's
// days_from_civil.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts 29 February at its end: January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February 11; adding -3 to the unsigned month wraps round to the
    // right value. February 1 gives (153 * 11 + 2) / 5 = 337, the days of March to January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 era is 4 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // Empty text does not count as digits, so a time ending in a bare dot is refused.
    return !s.empty();
}

// Needs text that digits() has passed; the pieces are at most four digits long, so the int cannot
// overflow.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

std::optional<std::time_t> utc_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A leap second is accepted but stored as the second before it: 23:59:60 equals 23:59:59.
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + (second == 60 ? 59 : second));
}

std::optional<std::time_t> parse_timeval(std::string_view text) {
    // "20261221071054" or "20261221071054.123" (RFC 3659 time-val).
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() != 14 || !digits(whole)) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos && !digits(text.substr(dot + 1))) {
        return std::nullopt;
    }
    return utc_time(number(whole.substr(0, 4)), number(whole.substr(4, 2)), number(whole.substr(6, 2)),
                    number(whole.substr(8, 2)), number(whole.substr(10, 2)), number(whole.substr(12, 2)));
}

std::string iso_utc(const std::optional<std::time_t> &t) {
    if (!t) {
        return {};
    }
    const std::int64_t secs = *t;
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Division rounds toward zero, so times before 1970 need this step: -1 gives days 0 and rem
    // -1, then days -1 and rem 86399, which is 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // civil_from_days, the inverse of days_from_civil above.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char buf[80];
    (void)std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                        m, d, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                        static_cast<long long>(rem % 60));
    return buf;
}

void to_c(const RemoteFacts &f, ftp_file_info &out) {
    std::memset(&out, 0, sizeof out);
    out.type = static_cast<int>(f.type);
    out.size = f.size;
    const std::string when = iso_utc(f.modified);
    // Strictly less leaves room for the NUL that is copied along; a longer text is left out and
    // the field stays empty from the memset.
    if (when.size() < sizeof out.modified) {
        std::memcpy(out.modified, when.c_str(), when.size() + 1);
    }
    if (f.perm.size() < sizeof out.perm) {
        std::memcpy(out.perm, f.perm.c_str(), f.perm.size() + 1);
    }
}

} // namespace remfile
