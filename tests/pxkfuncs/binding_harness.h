// Runs REXX programs in this process with the library's handlers
// registered straight from the function table, plus a few probes that call
// the variable-access functions on the running program's variables.
#pragma once

#include "rexx_inproc.h"

#include <string>
#include <string_view>

namespace pxk_test {

// Registers the handlers and probes once per process.
void register_all();

// Runs `program` after register_all(). A REXX condition raised by a call
// (error 40 for an incorrect call) shows as start_rc < 0.
rexx_test::Outcome run(std::string_view program);

// The result text of `program`, or "SYNTAX <n>" when it ended with REXX
// error n.
std::string result_of(std::string_view program);

} // namespace pxk_test
