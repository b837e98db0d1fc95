// The reason of this thread's last failed call, kept for ftperrortext():
// every entry starts with none, and a failure stores the text its
// FtpError carried, made one line (line ends and other control
// characters become spaces). Per thread, like the last reply and the
// session cache, so a failure in one thread never explains another's.
#pragma once

#include <string>
#include <string_view>

namespace remfile {

void note_failure(std::string_view why);
void forget_failure();
const std::string &failure_reason();

} // namespace remfile
