// What the handlers hand to remfile and to the interpreter's registry, seen
// from the other side: this binary defines its own ftpget, ftpproxy, ftpping
// and RexxRegisterFunctionDll, which take precedence over the ones in
// libremfile.so and libregina.so for the statically linked core. Each
// records its arguments exactly (a null pointer stays distinguishable from
// "NULL" and from ""), which no real server shows: none of them asks for an
// account, and the ping leaves no trace in FTPERRNO either way.
//
// The log-on settings are per thread and a new thread starts with the
// placeholders, so a test that needs them untouched runs in a thread of
// its own, whatever ran before it.
#include "xferlib.h"
#include "state.h"

#include "remfile.h"
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Text = std::optional<std::string>; // nullopt: a null pointer

Text text_of(const char *p) {
    return p != nullptr ? Text(p) : std::nullopt;
}

struct Recorded {
    std::vector<Text> strings;
    int number = 0;
};

std::vector<Recorded> g_calls;
int g_result = 0;        // what the fake remfile entries return
int g_errno_on_call = 0; // what they leave in ftperrno

// Scripted answers of RexxRegisterFunctionDll: when not empty, the n-th call
// gets g_register_codes[n] (the last one repeats) and nothing is registered.
std::vector<APIRET> g_register_codes;
std::vector<std::vector<std::string>> g_registered;

int finish(Recorded call) {
    g_calls.push_back(std::move(call));
    if (g_errno_on_call != 0) {
        ftperrno = g_errno_on_call;
    }
    return g_result;
}

} // namespace

extern "C" {

int ftpget(const char *host, const char *userid, const char *passwd, const char *acct, const char *local,
           const char *remote, const char *mode, int transfertype) {
    return finish({{text_of(host), text_of(userid), text_of(passwd), text_of(acct), text_of(local),
                    text_of(remote), text_of(mode)},
                   transfertype});
}

int ftpproxy(const char *host1, const char *userid1, const char *passwd1, const char *acct1,
             const char *host2, const char *userid2, const char *passwd2, const char *acct2,
             const char *file1, const char *file2, int transfertype) {
    return finish({{text_of(host1), text_of(userid1), text_of(passwd1), text_of(acct1), text_of(host2),
                    text_of(userid2), text_of(passwd2), text_of(acct2), text_of(file1), text_of(file2)},
                   transfertype});
}

int ftpping(const char *host, int len, uint32_t *) {
    return finish({{text_of(host)}, len});
}

APIRET APIENTRY RexxRegisterFunctionDll(PCSZ name, PCSZ module, PCSZ entry) {
    if (g_register_codes.empty()) {
        using Real = APIRET(APIENTRY *)(PCSZ, PCSZ, PCSZ);
        static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "RexxRegisterFunctionDll"));
        return real != nullptr ? real(name, module, entry) : RXFUNC_NOTINIT;
    }
    const std::size_t n = g_registered.size();
    g_registered.push_back({name, module, entry});
    return g_register_codes[std::min(n, g_register_codes.size() - 1)];
}

} // extern "C"

namespace {

using namespace xferlib;
using Arg = std::optional<std::string>; // nullopt: an omitted argument

struct Call {
    APIRET code;
    std::string result;
};

// Calls the gateway the way the interpreter does (outside any program, so
// variables are not set).
Call gateway(const char *name, const std::vector<Arg> &args) {
    std::vector<std::string> texts(args.size());
    std::vector<RXSTRING> argv(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i]) {
            MAKERXSTRING(argv[i], nullptr, 0);
            continue;
        }
        texts[i] = *args[i];
        MAKERXSTRING(argv[i], texts[i].data(), texts[i].size());
    }
    char buffer[256] = {};
    RXSTRING result;
    MAKERXSTRING(result, buffer, sizeof buffer);
    const APIRET code = FTPFUNCTIONGATEWAY(name, static_cast<ULONG>(argv.size()),
                                           argv.empty() ? nullptr : argv.data(), nullptr, &result);
    return {code, std::string(result.strptr, result.strlength)};
}

void reset_fakes() {
    g_calls.clear();
    g_result = 0;
    g_errno_on_call = 0;
    ftperrno = 0;
}

TEST(xferlib_remfile_calls, PlaceholderSettingsBeforeAnyFtpSetUser) {
    reset_fakes();
    const char *configured = std::getenv("XFERLIB_PASSWORD");
    const std::string password = configured != nullptr && *configured != '\0' ? configured : "PASSWORD";
    // This thread's settings are whatever earlier tests left.
    GpszHost = "set-by-an-earlier-call";
    GiBinary = FTP_TYPE_ASCII;
    std::string result;
    std::thread fresh([&result] { result = gateway("FtpGet", {" local ", " remote "}).result; });
    fresh.join();
    GiBinary = FTP_TYPE_BINARY;
    ASSERT_EQ(result, "0");
    ASSERT_EQ(g_calls.size(), 1u);
    const std::vector<Text> want = {"127.0.0.1", "USERID", password, "", "local", "remote", "w"};
    EXPECT_EQ(g_calls[0].strings, want);
    EXPECT_EQ(g_calls[0].number, FTP_TYPE_BINARY);
}

TEST(xferlib_remfile_calls, ProxyPassesAccountsAsTheyCameOrNull) {
    const Text null;
    const struct {
        const char *what;
        Arg acct1, acct2;
        Text passed1, passed2;
    } cases[] = {
        {"omitted", std::nullopt, std::nullopt, null, null},
        {"the word NULL", "NULL", "NULL", null, null},
        {"empty", "", "", "", ""},
        {"NULL in other letter case", "null", "Null", "null", "Null"},
        {"NULL with blanks", " NULL", "NULL ", " NULL", "NULL "},
        {"real", "acct1", "acct2", "acct1", "acct2"},
        {"mixed", "NULL", "acct2", null, "acct2"},
    };
    for (const auto &c : cases) {
        reset_fakes();
        const auto call =
            gateway("FtpProxy", {"h1", "u1", "p1", c.acct1, "h2", "u2", "p2", c.acct2, "f1", "f2"});
        EXPECT_EQ(call.code, kCallOk) << c.what;
        EXPECT_EQ(call.result, "0") << c.what;
        ASSERT_EQ(g_calls.size(), 1u) << c.what;
        EXPECT_EQ(g_calls[0].strings[3], c.passed1) << c.what;
        EXPECT_EQ(g_calls[0].strings[7], c.passed2) << c.what;
    }
}

TEST(xferlib_remfile_calls, ProxyArgumentsUnstrippedAndTypeForOneCallOnly) {
    reset_fakes();
    GiBinary = FTP_TYPE_ASCII;
    GpszHost = "stored-host";
    ASSERT_EQ(gateway("FtpProxy", {" h1 ", "u1 ", " p1", {}, "h2", "u2", "p2", {}, " f1 ", "f2 "}).result,
              "0");
    ASSERT_EQ(g_calls.size(), 1u);
    const std::vector<Text> want = {" h1 ", "u1 ", " p1", {}, "h2", "u2", "p2", {}, " f1 ", "f2 "};
    EXPECT_EQ(g_calls[0].strings, want);
    EXPECT_EQ(g_calls[0].number, FTP_TYPE_ASCII) << "ten arguments: the type in force";

    ASSERT_EQ(gateway("FtpProxy", {"h1", "u1", "p1", {}, "h2", "u2", "p2", {}, "f1", "f2", " bin "}).result,
              "0");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].number, FTP_TYPE_BINARY);
    EXPECT_EQ(GiBinary, FTP_TYPE_ASCII) << "the call's type is not kept";

    // An unknown word: no transfer, "0" and no error 40.
    const auto unknown =
        gateway("FtpProxy", {"h1", "u1", "p1", {}, "h2", "u2", "p2", {}, "f1", "f2", "ebcdic"});
    EXPECT_EQ(unknown.code, kCallOk);
    EXPECT_EQ(unknown.result, "0");
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(GiBinary, FTP_TYPE_ASCII);
    EXPECT_EQ(GpszHost, "stored-host");

    g_result = -1;
    EXPECT_EQ(gateway("FtpProxy", {"h1", "u1", "p1", {}, "h2", "u2", "p2", {}, "f1", "f2"}).result, "-1");
    GiBinary = FTP_TYPE_BINARY;
}

// FtpPing and FtpGet registered straight against the gateway, so the calls
// run inside a REXX program and FTPERRNO can be read back.
TEST(xferlib_remfile_calls, PingResultsLeaveFtperrnoAloneAndArgumentsAreCheckedFirst) {
    ASSERT_EQ(RexxRegisterFunctionExe("FtpPing", FTPFUNCTIONGATEWAY), RXFUNC_OK);
    ASSERT_EQ(RexxRegisterFunctionExe("FtpGet", FTPFUNCTIONGATEWAY), RXFUNC_OK);
    const struct {
        int outcome;
        const char *result;
    } cases[] = {{-7, "PINGHOST"}, {-2, "-2"}, {0, "0"}, {-9, "-9"}, {12, "12"}};
    for (const auto &c : cases) {
        reset_fakes();
        g_result = c.outcome;
        g_errno_on_call = FTPHOST; // whatever remfile left there is not published
        const auto run = rexx_test::run("r = FtpPing(' host ', ' 56 '); return r ftperrno\n");
        EXPECT_EQ(run.result, std::string(c.result) + " 0") << c.outcome;
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].strings[0], Text(" host ")) << "the host goes unstripped";
        EXPECT_EQ(g_calls[0].number, 56);
    }
    // A transfer does publish what remfile left, so the check above can fail.
    reset_fakes();
    g_result = -1;
    g_errno_on_call = FTPHOST;
    EXPECT_EQ(rexx_test::run("r = FtpGet('a', 'b'); return r ftperrno\n").result, "-1 FTPHOST");

    // A refused call reaches nothing.
    reset_fakes();
    const auto refused = rexx_test::run("signal on syntax\n"
                                        "call FtpPing '', 'x'\n"
                                        "return 'no error'\n"
                                        "syntax: return rc\n");
    EXPECT_EQ(refused.result, "40");
    EXPECT_TRUE(g_calls.empty());
    RexxDeregisterFunction("FtpPing");
    RexxDeregisterFunction("FtpGet");
}

TEST(xferlib_remfile_calls, LoadStopsAtTheFirstRefusedRegistration) {
    ASSERT_EQ(RexxRegisterFunctionExe("XlLoad", FTPLOADFUNCS), RXFUNC_OK);
    const struct {
        const char *what;
        std::vector<APIRET> codes;
        std::size_t calls;
        const char *result;
    } cases[] = {
        {"all new", {RXFUNC_OK}, kFunctionCount, "0 0"},
        {"all there already", {RXFUNC_DEFINED}, kFunctionCount, "0 0"},
        {"third refused", {RXFUNC_OK, RXFUNC_DEFINED, RXFUNC_NOMEM, RXFUNC_OK}, 3, "-1 FTPCOMMAND"},
        {"first refused", {RXFUNC_NOTINIT}, 1, "-1 FTPCOMMAND"},
    };
    for (const auto &c : cases) {
        g_registered.clear();
        g_register_codes = c.codes;
        ftperrno = 0;
        const auto run = rexx_test::run("r = XlLoad('quiet'); return r ftperrno\n");
        g_register_codes.clear();
        EXPECT_EQ(run.result, c.result) << c.what;
        ASSERT_EQ(g_registered.size(), c.calls) << c.what;
        for (std::size_t i = 0; i < c.calls; ++i) {
            const std::vector<std::string> want = {RexxFunctionTable[i].pszName, "xferlib",
                                                   "FtpFunctionGateWay"};
            EXPECT_EQ(g_registered[i], want) << c.what << " row " << i + 1;
        }
    }
    RexxDeregisterFunction("XlLoad");
    ftperrno = 0;
}

} // namespace
