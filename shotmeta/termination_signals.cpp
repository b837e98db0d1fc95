// The handler may run at any point of the program, so it does only what is
// safe there: unlink the temporary file named by temp_name, restore the
// default action and raise the signal again. temp_name is only changed
// while the signals are held, so the handler never sees it half set.
#include "termination_signals.h"

#include "guarded_io.h"

#include <csignal>
#include <unistd.h>

namespace shotmeta {

namespace {

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void end_by_signal(int signal_number) {
    if (temp_name != nullptr) {
        static_cast<void>(unlink(temp_name));
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    static_cast<void>(sigaction(signal_number, &default_action, nullptr));
    // Pending until this handler returns and unblocks it; then it ends the
    // process with the default action.
    static_cast<void>(raise(signal_number));
}

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : TERMINATION_SIGNALS) {
        sigaddset(&set, s);
    }
    return set;
}

} // namespace

void catch_termination_signals() {
    for (int s : TERMINATION_SIGNALS) {
        struct sigaction previous {};
        if (sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = end_by_signal;
        // The other two wait while one is handled, so the file is removed once.
        action.sa_mask = termination_set();
        static_cast<void>(sigaction(s, &action, nullptr));
    }
}

void hold_termination_signals() {
    const sigset_t set = termination_set();
    static_cast<void>(sigprocmask(SIG_BLOCK, &set, nullptr));
}

void release_termination_signals() {
    const sigset_t set = termination_set();
    static_cast<void>(sigprocmask(SIG_UNBLOCK, &set, nullptr));
}

} // namespace shotmeta
