// Probes (names TEST_*) give REXX programs direct access to the variable
// functions, whose behaviour depends on the real interpreter's pool:
//   TEST_FETCHTEXT(name, size)   'ok:' value, or 'fail'
//   TEST_FETCHBYTES(name, size)  'ok:' c2x of all `size` bytes, or 'fail'
//   TEST_SETVAR(name, value)     '1' or '0'
#include "binding_harness.h"

#include "function_table.h"
#include "rexx_vars.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace pxk_test {

namespace {

std::string arg_text(PRXSTRING argv, ULONG argc, ULONG i) {
    if (i >= argc || argv[i].strptr == nullptr) {
        return {};
    }
    return std::string(argv[i].strptr, argv[i].strlength);
}

void answer(PRXSTRING result, const std::string &text) {
    // Probe answers may be long hex strings: use the interpreter's
    // allocator when its buffer is too small.
    if (text.size() + 1 > result->strlength) {
        result->strptr = static_cast<char *>(RexxAllocateMemory(text.size() + 1));
    }
    std::memcpy(result->strptr, text.data(), text.size());
    result->strptr[text.size()] = '\0';
    result->strlength = static_cast<ULONG>(text.size());
}

APIRET APIENTRY probe_fetch_text(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    std::size_t size = std::strtoul(arg_text(argv, argc, 1).c_str(), nullptr, 10);
    std::vector<char> buffer(size + 8, 'x');
    bool ok = pxkfuncs::fetch_rexx_text(arg_text(argv, argc, 0), buffer.data(), size);
    answer(result, ok ? "ok:" + std::string(buffer.data()) : "fail");
    return 0;
}

APIRET APIENTRY probe_fetch_bytes(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    std::size_t size = std::strtoul(arg_text(argv, argc, 1).c_str(), nullptr, 10);
    // Garbage in the buffer shows whether the unfilled part is zeroed.
    std::vector<unsigned char> buffer(size + 1, 0xEE);
    bool ok = pxkfuncs::fetch_rexx_bytes(arg_text(argv, argc, 0), buffer.data(), size);
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[buffer[i] >> 4];
        hex += digits[buffer[i] & 15];
    }
    answer(result, ok ? "ok:" + hex : "fail");
    return 0;
}

APIRET APIENTRY probe_set_var(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    std::string value = arg_text(argv, argc, 1);
    bool ok = pxkfuncs::set_rexx_variable(arg_text(argv, argc, 0), value.data(), value.size());
    answer(result, ok ? "1" : "0");
    return 0;
}

} // namespace

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const pxkfuncs::FunctionRow &row : pxkfuncs::function_table()) {
            RexxRegisterFunctionExe(row.name, row.handler);
        }
        RexxRegisterFunctionExe("TEST_FETCHTEXT", probe_fetch_text);
        RexxRegisterFunctionExe("TEST_FETCHBYTES", probe_fetch_bytes);
        RexxRegisterFunctionExe("TEST_SETVAR", probe_set_var);
    });
}

rexx_test::Outcome run(std::string_view program) {
    register_all();
    std::string source = "options NOEXT_COMMANDS_AS_FUNCS\n";
    source += program;
    return rexx_test::run(source);
}

std::string result_of(std::string_view program) {
    rexx_test::Outcome out = run(program);
    if (out.start_rc < 0) {
        return "SYNTAX " + std::to_string(-out.start_rc);
    }
    return out.result;
}

} // namespace pxk_test
