/*
 * Carries the Stream interface over a bare TCP socket, using the timed socket helpers and turning
 * their errno into a failure kind and text.
 */
#include "stream.h"
#include "errors.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace remfile {

long PlainStream::read(char *buf, std::size_t size, int timeout_ms) {
    const ssize_t n = recv_some(fd_.get(), buf, size, timeout_ms);
    if (n >= 0) {
        return n;
    }
    fail(errno == ETIMEDOUT ? Failure::Timeout : Failure::Broken, system_error_text(errno));
    return -1;
}

bool PlainStream::write_all(const char *data, std::size_t size, int timeout_ms) {
    if (send_all(fd_.get(), data, size, timeout_ms)) {
        return true;
    }
    fail(errno == ETIMEDOUT ? Failure::Timeout : Failure::Broken, system_error_text(errno));
    return false;
}

// Closes only the sending side: the peer sees the end of the data, while replies can still be
// read.
bool PlainStream::finish(int /*timeout_ms*/) {
    ::shutdown(fd_.get(), SHUT_WR);
    return true;
}

bool PlainStream::quiet() {
    pollfd p{fd_.get(), POLLIN, 0};
    // The zero timeout makes this a check without waiting. valid() comes first because poll()
    // skips a negative descriptor and would return 0, as if quiet.
    return fd_.valid() && ::poll(&p, 1, 0) == 0;
}

} // namespace remfile
