// Runs a REXX program held in memory inside this process through Regina's
// RexxStart, so that tests of external-function handlers exercise the real
// variable pool, argument passing and result buffer of the interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rexx_test {

struct Outcome {
    long start_rc = 0;       // RexxStart's own code: 0 ran, negative = REXX error number
    int return_code = 0;     // the numeric value of the program's result, if it is one
    std::string result;      // the program's RETURN/EXIT text ("" if none)
    bool has_result = false; // the program returned a value
};

// Runs `program` (REXX source, lines separated by '\n') with `args` as its
// arguments (ARG(1), ARG(2), ...). `name` is what PARSE SOURCE reports.
Outcome run(std::string_view program, const std::vector<std::string> &args = {},
            std::string_view name = "inmemory.rexx");

} // namespace rexx_test
