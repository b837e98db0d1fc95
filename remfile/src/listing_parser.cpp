// The listing parsers of listing_parser.h.
#include "listing_parser.h"

#include "common/ascii.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace remfile {
namespace {

using common::equal_ignore_case;

bool all_digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A size of at most 18 digits, so it fits an int64_t; else -1.
std::int64_t size_value(std::string_view s) {
    if (!all_digits(s) || s.size() > 18) {
        return -1;
    }
    std::int64_t v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

// Four digits are enough for a year and keep the sum far inside an int; longer, empty or signed
// text gives -1, which the callers' range checks reject.
int small_number(std::string_view s) {
    if (!all_digits(s) || s.size() > 4) {
        return -1;
    }
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

// ---- MLSD ------------------------------------------------------------------

FileType mlsd_type(std::string_view value) {
    if (equal_ignore_case(value, "file")) {
        return FileType::File;
    }
    if (equal_ignore_case(value, "dir")) {
        return FileType::Dir;
    }
    // "OS.unix=slink:/target" (RFC 3659's example; proftpd), "OS.unix=symlink".
    const std::string_view os = "os.unix=";
    if (value.size() > os.size() && equal_ignore_case(value.substr(0, os.size()), os)) {
        // For "OS.unix=slink:/target" the colon is at 13, so 13 - 8 = 5 characters, "slink", are
        // taken. Without a colon find() gives npos, and npos - 8 is still longer than the text, so
        // substr() takes the rest, as in "OS.unix=symlink".
        const std::string_view what = value.substr(os.size(), value.find(':') - os.size());
        if (equal_ignore_case(what, "slink") || equal_ignore_case(what, "symlink")) {
            return FileType::Link;
        }
    }
    return FileType::Other;
}

// ---- LIST, Unix form -------------------------------------------------------

struct Token {
    // A view into the line given to tokens(), so it can be used only as long as that line's
    // characters are there.
    std::string_view text;
    std::size_t end; // offset just past the token in the line
};

// The blank-separated tokens of the first `limit` columns.
std::vector<Token> tokens(std::string_view line, std::size_t limit) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < limit) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > b) {
            out.push_back({line.substr(b, i - b), i});
        }
    }
    return out;
}

int month_number(std::string_view s) {
    static constexpr std::array<const char *, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) {
        return 0;
    }
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (equal_ignore_case(s, months[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// "07:10" into hour and minute.
bool clock_time(std::string_view s, int &hour, int &minute) {
    // One or two digits before the colon and exactly two after: "7:10" and "07:10" pass, while
    // "2026" has no colon, which lets list_date() try it as a year. hour and minute may be set
    // even when the answer is false, so they count only on true.
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon - 1 != 2) {
        return false;
    }
    hour = small_number(s.substr(0, colon));
    minute = small_number(s.substr(colon + 1));
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// Only the first ten characters are tested, so a mark after them, as in "-rw-r--r--+", does no
// harm; "total" is too short and fails at once.
bool unix_mode_string(std::string_view s) {
    if (s.size() < 10) {
        return false;
    }
    if (std::string_view("-dlcbpsDn").find(s[0]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::string_view("rwxsStTlL-").find(s[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A clock time in `when` means the year was left out; four digits are the year itself, with
// midnight as the time. With now on 2026-01-05, "Dec 21 07:10" would first be 2026-12-21, more
// than a day ahead, so 2025 is taken, while "Jan 06 00:00" is within the grace and stays in 2026.
std::optional<std::time_t> list_date(int month, int day, std::string_view when, std::time_t now) {
    int hour = 0;
    int minute = 0;
    if (clock_time(when, hour, minute)) {
        // No year: the most recent such date that is not in the future,
        // a day's grace for clocks and zones that differ.
        const std::string now_text = iso_utc(now);
        int year = std::stoi(now_text.substr(0, 4));
        auto t = utc_time(year, month, day, hour, minute, 0);
        if (!t || *t > now + 86400) {
            t = utc_time(year - 1, month, day, hour, minute, 0);
        }
        return t;
    }
    if (when.size() == 4) {
        const int year = small_number(when);
        return year > 0 ? utc_time(year, month, day, 0, 0, 0) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<RemoteFacts> parse_unix(std::string_view line, std::time_t now) {
    // Mode, links, owner, group, size, month, day, time: the name comes
    // after at most nine columns (some servers leave out the group or the
    // link count, devices have two numbers).
    const std::vector<Token> t = tokens(line, 10);
    // Five tokens are the least that can hold a mode, one other column and a date of three parts
    // starting at index 2.
    if (t.size() < 5 || !unix_mode_string(t[0].text)) {
        return std::nullopt;
    }
    // Tries each place where a date could start and moves on when the three tokens do not fit.
    // With owner "may" and group "staff", i = 2 reads month 5 but day -1, so the search goes on to
    // the real date. Starting at 2 also keeps t[i - 1] below off the mode column.
    for (std::size_t i = 2; i + 2 < t.size(); ++i) {
        const int month = month_number(t[i].text);
        const int day = small_number(t[i + 1].text);
        if (month == 0 || day < 1 || day > 31) {
            continue;
        }
        const auto when = list_date(month, day, t[i + 2].text, now);
        if (!when) {
            continue;
        }
        // Unlike parse_dos(), this skips one character and not a run of blanks, so a name that
        // itself begins with a space keeps it.
        const std::size_t name_at = t[i + 2].end + 1;
        if (name_at >= line.size()) {
            return std::nullopt;
        }
        RemoteFacts f;
        f.name = std::string(line.substr(name_at));
        f.modified = when;
        f.perm = std::string(t[0].text.substr(1, 9));
        switch (t[0].text[0]) {
        case '-':
            f.type = FileType::File;
            break;
        case 'd':
            f.type = FileType::Dir;
            break;
        case 'l': {
            f.type = FileType::Link;
            const auto arrow = f.name.find(" -> ");
            if (arrow != std::string::npos) {
                f.name.resize(arrow);
            }
            break;
        }
        default:
            f.type = FileType::Other;
            break;
        }
        // A device shows "major, minor" where others show the size.
        if (f.type != FileType::Other) {
            // The column just before the month, wherever the date was found; text that is not a
            // number gives -1 and the entry is still returned.
            f.size = size_value(t[i - 1].text);
        }
        if (f.name == "." || f.name == "..") {
            return std::nullopt;
        }
        return f;
    }
    return std::nullopt;
}

// ---- LIST, MS-DOS form -----------------------------------------------------

std::optional<RemoteFacts> parse_dos(std::string_view line) {
    const std::vector<Token> t = tokens(line, 3);
    if (t.size() < 3) {
        return std::nullopt;
    }
    // "12-21-26" or "12-21-2026"
    const std::string_view date = t[0].text;
    // The length is settled first, so the fixed positions 2, 5 and 6 used below lie within the
    // text.
    if (date.size() != 8 && date.size() != 10) {
        return std::nullopt;
    }
    if (date[2] != '-' || date[5] != '-') {
        return std::nullopt;
    }
    const int month = small_number(date.substr(0, 2));
    const int day = small_number(date.substr(3, 2));
    int year = small_number(date.substr(6));
    // small_number() gives -1 for anything but digits, which these tests catch; upper bounds are
    // left to utc_time(), whose empty result ends the parse below.
    if (month < 1 || day < 1 || year < 0) {
        return std::nullopt;
    }
    if (date.size() == 8) {
        // Two-digit years turn over at 70: "26" becomes 2026 and "85" becomes 1985.
        year += year < 70 ? 2000 : 1900;
    }
    // "07:10AM", "07:10PM" or "19:10"
    std::string_view clock = t[1].text;
    // -1 marks a 24-hour clock; otherwise this is the number of hours to add to a 12-hour one.
    int add = -1;
    if (clock.size() > 2) {
        const std::string_view suffix = clock.substr(clock.size() - 2);
        if (equal_ignore_case(suffix, "AM") || equal_ignore_case(suffix, "PM")) {
            add = equal_ignore_case(suffix, "PM") ? 12 : 0;
            clock.remove_suffix(2);
        }
    }
    int hour = 0;
    int minute = 0;
    if (!clock_time(clock, hour, minute)) {
        return std::nullopt;
    }
    if (add >= 0) {
        if (hour < 1 || hour > 12) {
            return std::nullopt;
        }
        // 12 counts as 0 on this clock: "12:10AM" gives 0 + 0 = 0, "12:10PM" gives 0 + 12 = 12,
        // and "07:10PM" gives 7 + 12 = 19.
        hour = hour % 12 + add;
    }
    const auto when = utc_time(year, month, day, hour, minute, 0);
    if (!when) {
        return std::nullopt;
    }
    RemoteFacts f;
    f.modified = when;
    if (t[2].text == "<DIR>") {
        f.type = FileType::Dir;
    } else if ((f.size = size_value(t[2].text)) >= 0) {
        f.type = FileType::File;
    } else {
        return std::nullopt;
    }
    // Blanks pad this column, so the whole run is skipped; a name's own leading spaces cannot be
    // told from the padding.
    std::size_t name_at = t[2].end;
    while (name_at < line.size() && line[name_at] == ' ') {
        ++name_at;
    }
    if (name_at >= line.size()) {
        return std::nullopt;
    }
    f.name = std::string(line.substr(name_at));
    if (f.name == "." || f.name == "..") {
        return std::nullopt;
    }
    return f;
}

} // namespace

std::string mode_text(std::string_view octal) {
    if (octal.empty() || octal.size() > 6) {
        return {};
    }
    unsigned mode = 0;
    for (char c : octal) {
        if (c < '0' || c > '7') {
            return {};
        }
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    std::string out(9, '-');
    static constexpr char letters[] = "rwx";
    // Bits 8 down to 0 fill the nine places from left to right: "0644" is 110 100 100, which gives
    // "rw-r--r--". Higher bits are ignored, so "4755" comes out as "rwxr-xr-x".
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (1u << (8 - bit))) {
            out[static_cast<std::size_t>(bit)] = letters[bit % 3];
        }
    }
    return out;
}

// Unknown facts and those without "=" are skipped, and of a fact given twice the later one wins.
// Nothing is trimmed from the end, so the caller must hand in the line without its CR LF, or they
// would become part of the name.
std::optional<RemoteFacts> parse_mlsd_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size()) {
        return std::nullopt;
    }
    RemoteFacts f;
    f.name = std::string(line.substr(space + 1));
    std::string_view facts = line.substr(0, space);
    std::string letters;
    std::string mode;
    while (!facts.empty()) {
        const auto semi = facts.find(';');
        const std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view{} : facts.substr(semi + 1);
        const auto eq = fact.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string_view key = fact.substr(0, eq);
        const std::string_view value = fact.substr(eq + 1);
        if (equal_ignore_case(key, "type")) {
            if (equal_ignore_case(value, "cdir") || equal_ignore_case(value, "pdir")) {
                return std::nullopt;
            }
            // The type's value may itself hold "=" (OS.unix=slink:/x), so
            // it is taken from the fact whole.
            f.type = mlsd_type(value);
        } else if (equal_ignore_case(key, "size")) {
            f.size = size_value(value);
        } else if (equal_ignore_case(key, "modify")) {
            f.modified = parse_timeval(value);
        } else if (equal_ignore_case(key, "perm")) {
            letters = std::string(value);
        } else if (equal_ignore_case(key, "unix.mode")) {
            // The last three digits hold the rwx bits, so "0100644", too long for mode_text(), is
            // read as "644". Text that is not octal gives an empty mode, and the letters of "perm"
            // are used instead.
            mode = mode_text(value.size() > 3 ? value.substr(value.size() - 3) : value);
        }
    }
    // The Unix bits where the server gives them, as LIST shows them;
    // else RFC 3659's letters.
    f.perm = !mode.empty() ? mode : letters;
    return f;
}

std::optional<RemoteFacts> parse_list_line(std::string_view line, std::time_t now) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return std::nullopt;
    }
    // A Unix line starts with one of the type characters of unix_mode_string(), none of them a
    // digit, while an MS-DOS line starts with its month, so the first character settles the form.
    if (line[0] >= '0' && line[0] <= '9') {
        return parse_dos(line);
    }
    return parse_unix(line, now);
}

} // namespace remfile
