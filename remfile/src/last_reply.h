// The last reply a server sent to this thread, kept for ftplastreply():
// each entry that may talk to a server starts with none, and every reply
// read on a control connection (greeting, log-in, commands, QUIT) replaces
// it. Per thread, like the session cache.
#pragma once

#include "reply_parser.h"

#include <string>

namespace remfile {

void note_reply(const Reply &reply);
void forget_reply();
// Puts back a text taken from last_reply() before.
void restore_reply(const std::string &text);
const std::string &last_reply();

} // namespace remfile
