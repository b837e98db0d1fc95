// The progress line of progress.h. It is written with one write(2) per
// update, so lines of two threads never interleave within a line.
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace remfile {
namespace {

thread_local ProgressSetting g_setting = ProgressSetting::FromEnvironment;
thread_local TransferFigures g_last;
// Innermost open scope of this thread; the scopes around it are chained through outer_, and null
// means count_bytes drops its count.
thread_local TransferScope *g_open = nullptr;

constexpr auto kFirstDraw = std::chrono::seconds(1);
constexpr auto kBetweenDraws = std::chrono::milliseconds(250);

bool forced_by_environment() {
    const char *v = std::getenv("REMFILE_PROGRESS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Rounds to whole seconds, so 3725.4 gives "1:02:05" and 65 gives "1:05". The range check comes
// before the cast to long; a negative value is how progress_line says that the time left is
// unknown.
std::string clock_text(double seconds) {
    if (seconds < 0 || seconds > 360000) {
        return "--:--";
    }
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) {
        (void)std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        (void)std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

// write(2) may take only part of the text, so the loop goes on from where it stopped.
void write_text(const std::string &text) {
    const char *p = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w <= 0) {
            return; // a progress line is not worth failing a transfer over
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

} // namespace

void set_progress(ProgressSetting s) {
    g_setting = s;
}

const TransferFigures &last_transfer() {
    return g_last;
}

TransferScope *current_transfer() {
    return g_open;
}

void count_bytes(std::size_t n) {
    if (g_open != nullptr) {
        g_open->add(n);
    }
}

std::string human_bytes(double n) {
    static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t u = 0;
    // Stops at the last unit, so larger values stay in TiB: 1536 becomes "1.5 KiB", 5000 TiB stays
    // "5000.0 TiB".
    while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
        n /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0) {
        (void)std::snprintf(buf, sizeof buf, "%.0f B", n);
    } else {
        (void)std::snprintf(buf, sizeof buf, "%.1f %s", n, units[u]);
    }
    return buf;
}

std::string progress_line(const std::string &name, std::int64_t done, std::int64_t total, double seconds,
                          std::int64_t moved) {
    std::string line = name + "  " + human_bytes(static_cast<double>(done));
    // The rate counts only the bytes of this try. With done 75, total 100 and moved 50 in 10
    // seconds it is 5 B/s, which leaves 0:05 at 75%.
    const double rate = seconds > 0 ? static_cast<double>(moved) / seconds : 0;
    if (total >= 0) {
        line += " / " + human_bytes(static_cast<double>(total));
        char pct[16];
        const double share =
            total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
        (void)std::snprintf(pct, sizeof pct, "  %3.0f%%", share > 100 ? 100 : share);
        line += pct;
    }
    line += "  " + human_bytes(rate) + "/s";
    if (total >= 0) {
        // Without a rate yet, -1 makes clock_text print "--:--" instead of dividing by zero.
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : -1;
        line += "  " + clock_text(total <= done ? 0 : left) + " left";
    }
    return line;
}

TransferScope::TransferScope(std::string name, std::int64_t total, std::int64_t done)
    : name_(std::move(name)), total_(total), done_(done), start_(clock::now()) {
    const bool forced = forced_by_environment();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // On still needs a terminal or the environment variable, while Off wins over both.
    switch (g_setting) {
    case ProgressSetting::On:
        showing_ = terminal || forced;
        break;
    case ProgressSetting::Off:
        showing_ = false;
        break;
    case ProgressSetting::FromEnvironment:
        showing_ = forced;
        break;
    }
    redraw_ = terminal;
    next_draw_ = start_ + kFirstDraw;
    // Scopes nest: the destructor puts outer_ back, so they must end in reverse order on the
    // thread that opened them.
    outer_ = g_open;
    g_open = this;
}

TransferScope::~TransferScope() {
    g_open = outer_;
    // An inner scope's bytes are not added to the outer one, whose own figures replace these when
    // it ends.
    g_last.bytes = moved_;
    g_last.seconds = std::chrono::duration<double>(clock::now() - start_).count();
    if (drawn_) {
        draw(true);
    }
}

// start_ stays as it is, so the seconds and the rate also cover the tries before.
void TransferScope::restart() {
    moved_ = 0;
}

void TransferScope::maybe_draw() {
    const auto now = clock::now();
    if (now < next_draw_) {
        return;
    }
    // Counted from now rather than from the missed time, so a stall is not followed by a burst of
    // draws.
    next_draw_ = now + kBetweenDraws;
    draw(false);
}

void TransferScope::draw(bool last) {
    const double seconds = std::chrono::duration<double>(clock::now() - start_).count();
    const std::string line = progress_line(name_, done_ + moved_, total_, seconds, moved_);
    drawn_ = true;
    if (redraw_) {
        // Back to the line's start, the line, and the rest of the old one erased.
        write_text("\r" + line + "\033[K" + (last ? "\n" : ""));
    } else {
        write_text(line + "\n");
    }
}

} // namespace remfile
