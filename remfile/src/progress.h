// The progress line and the figures of the last transfer, for any backend.
//
// An operation that moves a file opens a TransferScope for it; the data
// pumps only add the bytes they moved to the thread's open scope
// (count_bytes). That is one addition and one predictable branch per
// chunk of up to 256 KiB when the progress line is off; when it is on, the
// clock is read once per chunk as well, and a line is drawn no more often
// than four times a second, and only once the transfer has lasted a
// second. Everything else (formatting, writing) happens in those rare
// draws, outside the loop's path.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace remfile {

enum class ProgressSetting { FromEnvironment, On, Off };
void set_progress(ProgressSetting s);

struct TransferFigures {
    std::int64_t bytes = 0;
    double seconds = 0;
};
// The figures of this thread's last ended TransferScope.
const TransferFigures &last_transfer();

class TransferScope {
  public:
    // `name` is shown on the line; `total` is the size the transfer ends at
    // (-1 unknown) and `done` what was already there before it (a resumed
    // transfer shows its percentage of the whole file).
    TransferScope(std::string name, std::int64_t total, std::int64_t done = 0);
    ~TransferScope();
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;

    // The transfer (re)starts: the count of this try begins at zero, as a
    // retry on a fresh connection sends the file once more.
    void restart();
    void set_total(std::int64_t total) { total_ = total; }
    // What was there before this transfer (a resumed one starts there).
    void set_done(std::int64_t done) { done_ = done; }
    std::int64_t total() const { return total_; }
    // Whether a progress line may be drawn (worth a question for the total).
    bool showing() const { return showing_; }

    void add(std::size_t n) {
        moved_ += static_cast<std::int64_t>(n);
        if (showing_) {
            maybe_draw();
        }
    }

  private:
    using clock = std::chrono::steady_clock;
    void maybe_draw();
    void draw(bool last);

    std::string name_;
    std::int64_t total_;
    std::int64_t done_;
    std::int64_t moved_ = 0;
    bool showing_ = false;
    bool redraw_ = false; // a terminal: one line redrawn; else one line per update
    bool drawn_ = false;
    clock::time_point start_;
    clock::time_point next_draw_;
    TransferScope *outer_ = nullptr;
};

// Adds n bytes to the thread's open TransferScope, if any.
void count_bytes(std::size_t n);
// The thread's open TransferScope, or null.
TransferScope *current_transfer();

// "12.3 MiB", "512 B": the sizes on the line.
std::string human_bytes(double n);
// The text of one progress line (without line end), for the tests:
// name, done, total when known (>= 0), percent, rate, time left.
std::string progress_line(const std::string &name, std::int64_t done, std::int64_t total, double seconds,
                          std::int64_t moved);

} // namespace remfile
