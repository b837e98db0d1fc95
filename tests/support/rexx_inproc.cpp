/*
 * Runs REXX source from memory with a single RexxStart call and copies what comes back into an
 * Outcome, so the caller never holds interpreter memory.
 */
#include "rexx_inproc.h"

#define INCL_RXSHV
#define INCL_RXFUNC
#include <rexxsaa.h>

#include <cstring>

namespace rexx_test {

Outcome run(std::string_view program, const std::vector<std::string> &args, std::string_view name) {
    // RexxStart wants writable buffers; keep copies alive for the call.
    std::string source(program);
    // RXSTRINGs hold only a pointer and a length, so these copies must outlive the call and not be
    // resized once arg_list points into them.
    std::vector<std::string> arg_copies(args.begin(), args.end());
    std::vector<RXSTRING> arg_list(arg_copies.size());
    for (std::size_t i = 0; i < arg_copies.size(); ++i) {
        MAKERXSTRING(arg_list[i], arg_copies[i].data(), arg_copies[i].size());
    }
    RXSTRING instore[2];
    MAKERXSTRING(instore[0], source.data(), source.size());
    MAKERXSTRING(instore[1], nullptr, 0);

    std::string program_name(name);
    SHORT return_code = 0;
    RXSTRING result;
    // A null result buffer leaves the allocation to the interpreter, hence the RexxFreeMemory
    // below.
    MAKERXSTRING(result, nullptr, 0);

    Outcome outcome;
    outcome.start_rc =
        RexxStart(static_cast<LONG>(arg_list.size()), arg_list.empty() ? nullptr : arg_list.data(),
                  program_name.c_str(), instore, "SYSTEM", RXFUNCTION, nullptr, &return_code, &result);
    outcome.return_code = return_code;
    if (result.strptr != nullptr) {
        outcome.has_result = true;
        // Copying by length keeps any NUL bytes in the result.
        outcome.result.assign(result.strptr, result.strlength);
        RexxFreeMemory(result.strptr);
    }
    // Regina may keep a tokenised copy in instore[1]; it is ours to free.
    if (instore[1].strptr != nullptr) {
        RexxFreeMemory(instore[1].strptr);
    }
    return outcome;
}

} // namespace rexx_test
