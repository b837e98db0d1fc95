/*
 * Holds one string per thread, which last_reply() lends by reference, so a later note_reply()
 * changes text the caller still refers to.
 */
#include "last_reply.h"

namespace remfile {

namespace {

std::string &stored() {
    thread_local std::string text;
    return text;
}

} // namespace

void note_reply(const Reply &reply) {
    stored() = reply.text();
}

void restore_reply(const std::string &text) {
    stored() = text;
}

void forget_reply() {
    stored().clear();
}

const std::string &last_reply() {
    return stored();
}

} // namespace remfile
