// Unit tests of the shared pieces of the FTP functions: the argument
// conversions, the FTPERRNO and ping names, the listing reader, and the
// gateway's dispatch and argument rules, called the way the interpreter
// calls them.
#include "xferlib.h"
#include "state.h"

#include "remfile.h"
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xferlib;

// One REXX argument: nullopt is an omitted one.
using Arg = std::optional<std::string>;

// Writable, NUL-terminated argument strings as the interpreter passes them.
class Args {
  public:
    // Both vectors get their full size before the loop, because the RXSTRINGs point into the
    // texts. A vector that grew would move the strings, and with them the characters of short
    // ones, and leave the pointers dangling.
    explicit Args(std::vector<Arg> args) : texts_(args.size()), strings_(args.size()) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!args[i]) {
                // A null pointer marks an omitted argument. An empty one also has length 0 but a
                // pointer that is not null, and the functions under test tell the two apart.
                MAKERXSTRING(strings_[i], nullptr, 0);
                continue;
            }
            texts_[i] = *args[i];
            MAKERXSTRING(strings_[i], texts_[i].data(), texts_[i].size());
        }
    }
    ULONG count() const { return static_cast<ULONG>(strings_.size()); }
    // A call without arguments passes a null array, not a pointer to an empty one.
    PRXSTRING data() { return strings_.empty() ? nullptr : strings_.data(); }
    RXSTRING &operator[](std::size_t i) { return strings_[i]; }

  private:
    // Owns the characters that strings_ points at, so an Args object has to outlive the call it is
    // passed to.
    std::vector<std::string> texts_;
    std::vector<RXSTRING> strings_;
};

// The return code and the REXX result are kept apart: a refused call shows in code, while a
// function that ran and failed reports in result.
struct Call {
    APIRET code;
    std::string result;
};

// Calls the gateway as the interpreter does, with a 256-byte result buffer.
Call gateway(const char *name, std::vector<Arg> args) {
    Args argv(std::move(args));
    char buffer[256] = {};
    RXSTRING result;
    // On entry the length states the room in the buffer; the called function replaces it with the
    // length of its result.
    MAKERXSTRING(result, buffer, sizeof buffer);
    const APIRET code = FTPFUNCTIONGATEWAY(name, argv.count(), argv.data(), nullptr, &result);
    return {code, std::string(result.strptr, result.strlength)};
}

// A tab is not a blank here and also shields what lies behind it: " x\t" loses its leading space
// but keeps the tab.
TEST(xferlib_conversions, StripBlanksRemovesOnlySpacesAtBothEnds) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},         {"   ", ""},      {"abc", "abc"},      {"  abc", "abc"},
        {"abc  ", "abc"}, {" a b ", "a b"}, {"\tabc ", "\tabc"}, {" x\t", "x\t"},
    };
    for (const auto &c : cases) {
        std::string text = c.in;
        // The text is changed in place, behind the back of std::string, whose size() stays as it
        // was. The comparison therefore goes by the terminating NUL.
        StripBlanks(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << '"' << c.in << '"';
    }
    StripBlanks(nullptr); // must not crash
}

// A word matches when it agrees with a known one over the shorter of the two lengths: "bin" and
// "binaryx" pass, "binx" fails at its fourth letter. Whatever is refused still yields 3, the
// binary type. Blanks alone are accepted as binary, while an empty or omitted argument is an
// error.
TEST(xferlib_conversions, Rxs2binAcceptsPrefixesOfEitherWord) {
    const struct {
        Arg in;
        int32_t code;
        bool error;
    } cases[] = {
        {"binary", 3, false}, {"BINARY", 3, false},    {" BiNaRy ", 3, false}, {"b", 3, false},
        {"bin", 3, false},    {"binaryx", 3, false},   {"ascii", 1, false},    {"  Ascii", 1, false},
        {"a", 1, false},      {"ASCIIZ", 1, false},    {"text", 3, true},      {"binx", 3, true},
        {"", 3, true},        {std::nullopt, 3, true}, {"   ", 3, false},
        // FTP's own word for binary (TYPE I).
        {"image", 3, false},  {" Image ", 3, false},   {"i", 3, false},        {"imagex", 3, false},
        {"imx", 3, true},
    };
    for (const auto &c : cases) {
        Args args({c.in});
        // Starts as the opposite of the expected flag, so a conversion that never writes it fails
        // the test.
        bool error = !c.error;
        EXPECT_EQ(rxs2bin(&args[0], error), c.code) << c.in.value_or("<omitted>");
        EXPECT_EQ(error, c.error) << c.in.value_or("<omitted>");
    }
}

// The value is what the leading digits give, and valid says whether they were the whole text:
// "12ab" gives 12 but is not valid. A leading zero does not mean octal ("010" is 10), and "0x10"
// stops after its 0. Blanks alone count as a valid 0, an empty text does not.
TEST(xferlib_conversions, Rxs2longReadsDecimalAndTellsWholeFromPartial) {
    const struct {
        Arg in;
        int32_t value;
        bool valid;
    } cases[] = {
        {"0", 0, true},     {"42", 42, true},  {"  42  ", 42, true},     {"12ab", 12, false},
        {"-5", -5, true},   {"", 0, false},    {std::nullopt, 0, false}, {"   ", 0, true},
        {"0x10", 0, false}, {"010", 10, true}, {"1.5", 1, false},
    };
    for (const auto &c : cases) {
        Args args({c.in});
        bool valid = !c.valid;
        EXPECT_EQ(rxs2long(&args[0], valid), c.value) << c.in.value_or("<omitted>");
        EXPECT_EQ(valid, c.valid) << c.in.value_or("<omitted>");
    }
}

// The names and numbers of an enum of remfile.h, read from the header
// itself, so a value added there without its FTPERRNO name shows here.
std::vector<std::pair<int, std::string>> enum_of_remfile_header(const std::string &enum_name) {
    // A header that cannot be opened leaves the text empty, which then ends in the "no enum"
    // failure below.
    std::ifstream in(REMFILE_HEADER);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // The body runs to the first closing brace, so the enum must not contain one, not even in a
    // comment.
    const std::regex block("enum " + enum_name + R"(\s*\{([^}]*)\})");
    std::smatch found;
    if (!std::regex_search(header, found, block)) {
        ADD_FAILURE() << "no enum " << enum_name << " in " << REMFILE_HEADER;
        return {};
    }
    // A named copy, because the regex iterators below point into it while they run.
    const std::string body = found[1];
    // Only enumerators written with an explicit decimal value are picked up.
    const std::regex item(R"((\w+)\s*=\s*(-?\d+))");
    std::vector<std::pair<int, std::string>> values;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it) {
        values.emplace_back(std::stoi((*it)[2]), (*it)[1]);
    }
    return values;
}

TEST(xferlib_conversions, ErrorAndPingNamesAreTheHeaders) {
    const auto errnos = enum_of_remfile_header("ftp_errno_value");
    // A floor on the count, so that a header read only in part cannot let the loop below pass with
    // little or nothing to compare.
    ASSERT_GE(errnos.size(), 13u);
    int highest = 0;
    for (const auto &[number, name] : errnos) {
        EXPECT_EQ(ftp_errno_text(number), name) << number;
        highest = std::max(highest, number);
    }
    // Numbers without a name are shown as numbers.
    for (int number : {0, highest + 1, -3}) {
        // 0 means no error and has no name; highest + 1 is the first number past the named ones.
        EXPECT_EQ(ftp_errno_text(number), std::to_string(number));
    }

    const auto pings = enum_of_remfile_header("ftp_ping_result");
    ASSERT_GE(pings.size(), 6u);
    int lowest = 0;
    std::vector<int> named;
    for (const auto &[outcome, name] : pings) {
        EXPECT_EQ(ping_result_text(outcome), name) << outcome;
        lowest = std::min(lowest, outcome);
        named.push_back(outcome);
    }
    // Round trips, and failure codes without a name (gaps included), are
    // numbers.
    for (int outcome = lowest - 1; outcome <= 250; outcome += outcome < 1 ? 1 : 249) {
        // The loop goes up in steps of one from just below the lowest code to 1, then jumps by 249
        // to 250 and ends. Named codes on the way are skipped, as they were compared above.
        if (std::find(named.begin(), named.end(), outcome) == named.end()) {
            EXPECT_EQ(ping_result_text(outcome), std::to_string(outcome));
        }
    }
}

// Each row of the function table has a handler of its own, so no handler
// has to look at the called name again to know what it is for.
TEST(xferlib_table, EveryRowHasAHandlerOfItsOwn) {
    // insert() reports false in second when the pointer is already in the set, which is how a
    // shared handler is noticed.
    std::set<RexxFunctionHandler *> handlers;
    for (const auto &row : RexxFunctionTable) {
        ASSERT_NE(row.pRxFunction, nullptr) << row.pszName;
        EXPECT_TRUE(handlers.insert(row.pRxFunction).second) << row.pszName << " shares its handler";
    }
}

// Every row of the function table has its entry in docs/xferlib.md, a
// "**FtpName(" item.
TEST(xferlib_table, EveryRowIsDocumented) {
    std::ifstream in(XFERLIB_DOCS_FILE);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string docs = text.str();
    // An unreadable file also ends up empty; stopping here gives one clear failure instead of one
    // for every row.
    ASSERT_FALSE(docs.empty()) << XFERLIB_DOCS_FILE;
    for (const auto &row : RexxFunctionTable) {
        // The closing parenthesis is part of the pattern, so a longer name that merely begins the
        // same way does not count as the entry.
        const std::regex entry(std::string("\\*\\*") + row.pszName + "\\(", std::regex::icase);
        EXPECT_TRUE(std::regex_search(docs, entry)) << row.pszName << " has no entry in " << XFERLIB_DOCS_FILE;
    }
}

// A test function that stores its argument in ftperrno and publishes it the
// way every handler does before it returns.
APIRET APIENTRY set_errno_and_publish(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    // The argument has to be a number, since std::stoi throws on anything else.
    ftperrno = argc > 0 ? std::stoi(std::string(argv[0].strptr, argv[0].strlength)) : 0;
    GetFtpErrno();
    // The length still holds the size of the buffer at this point; left alone, the whole buffer
    // would be returned as the result.
    result->strlength = 0;
    return 0;
}

// The variable receives the name where there is one, so 5 reads back as FTPLOGIN, while -12 and 77
// have none and come back as numbers.
TEST(xferlib_conversions, GetFtpErrnoSetsTheCallersVariable) {
    ASSERT_EQ(RexxRegisterFunctionExe("XlSetErrno", set_errno_and_publish), RXFUNC_OK);
    const auto outcome = rexx_test::run("ftperrno = 'unset'\n"
                                        "call XlSetErrno 5;   a = ftperrno\n"
                                        "call XlSetErrno -12; b = ftperrno\n"
                                        "call XlSetErrno 77;  c = ftperrno\n"
                                        "call XlSetErrno 0;   d = ftperrno\n"
                                        "return a b c d\n");
    RexxDeregisterFunction("XlSetErrno");
    ftperrno = 0;
    EXPECT_EQ(outcome.start_rc, 0);
    EXPECT_EQ(outcome.result, "FTPLOGIN -12 77 0");
}

std::vector<std::string> listing_of(const std::string &content) {
    std::FILE *file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
    // Takes the reader back to the start. C also requires a repositioning between writing and
    // reading the same stream.
    std::rewind(file);
    auto pieces = read_listing(file);
    (void)std::fclose(file);
    return pieces;
}

TEST(xferlib_listing, LinesAreSplitAt198AndTheLastNeedsNoNewline) {
    const std::string a198(198, 'a');
    // 400 characters come out as 198 + 198 + 4. A line of exactly 198 fills its piece before the
    // newline is reached, so the newline is read next as an empty line of its own.
    const struct {
        const char *what;
        std::string content;
        std::vector<std::string> pieces;
    } cases[] = {
        {"empty", "", {}},
        {"plain", "one\ntwo\n", {"one", "two"}},
        {"no final newline", "one\ntwo", {"one", "two"}},
        {"empty line kept", "one\n\nthree\n", {"one", "", "three"}},
        {"400 characters",
         std::string(400, 'x') + "\nend\n",
         {std::string(198, 'x'), std::string(198, 'x'), "xxxx", "end"}},
        {"exactly 198", a198 + "\nnext\n", {a198, "", "next"}},
        {"carriage return kept", "dos\r\n", {"dos\r"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(listing_of(c.content), c.pieces) << c.what;
    }
}

TEST(xferlib_gateway, NamesAreFoundInAnyCaseAndUnknownOnesRefused) {
    // Set to the other type first, so that the change made by the mixed-case call can be seen.
    GiBinary = FTP_TYPE_BINARY;
    EXPECT_EQ(gateway("fTpSeTbInArY", {"ascii"}).result, "1");
    EXPECT_EQ(GiBinary, FTP_TYPE_ASCII);
    EXPECT_EQ(gateway("FTPSETBINARY", {"Binary"}).result, "1");
    EXPECT_EQ(GiBinary, FTP_TYPE_BINARY);

    const auto unknown = gateway("FtpNoSuchThing", {"x"});
    EXPECT_EQ(unknown.code, kBadCall);
    EXPECT_EQ(unknown.result, "");
    // The load function has no row of its own.
    EXPECT_EQ(gateway("FtpLoadFuncs", {}).code, kBadCall);
}

TEST(xferlib_gateway, ResultLongerThanTheCallersBufferGetsItsOwn) {
    char small[4] = {};
    RXSTRING result;
    MAKERXSTRING(result, small, sizeof small);
    // A DNS label holds at most 63 characters and .invalid is a reserved top-level name, so this
    // host cannot resolve on any network. The expected "PINGHOST" has 8 characters, twice what the
    // buffer holds.
    Args argv({std::string(64, 'x') + ".invalid", "56"});
    ASSERT_EQ(FTPFUNCTIONGATEWAY("FtpPing", argv.count(), argv.data(), nullptr, &result), 0u);
    // Fatal on purpose: otherwise RexxFreeMemory below would be handed an array on the stack.
    ASSERT_NE(result.strptr, small);
    EXPECT_EQ(std::string(result.strptr, result.strlength), "PINGHOST");
    // A replacement buffer belongs to the caller, who has to release it.
    RexxFreeMemory(result.strptr);
}

TEST(xferlib_gateway, TraceSwitchFlipsAndVersionIsEmptyResult) {
    GiTrace = 0;
    EXPECT_EQ(gateway("FtpTrace", {}).result, "");
    EXPECT_EQ(GiTrace, 1);
    // An argument makes no difference; the second call flips the switch back, which also leaves
    // tracing off for later tests.
    gateway("ftptrace", {"ignored"});
    EXPECT_EQ(GiTrace, 0);
    // The version goes into the variable named by the argument, so without one there is nothing to
    // see but an empty result.
    const auto version = gateway("FtpVersion", {});
    EXPECT_EQ(version.code, 0u);
    EXPECT_EQ(version.result, "");
}

class xferlib_settings : public ::testing::Test {
  protected:
    // Known values before each test. GiBinary is not among them, so a test that depends on the
    // type sets it itself.
    void SetUp() override {
        GpszHost = "host0";
        GpszUserid = "user0";
        GpszPassword = "pass0";
        GpszAccount = "acct0";
    }
    void expect_settings(const char *host, const char *user, const char *password, const char *account) {
        EXPECT_EQ(GpszHost, host);
        EXPECT_EQ(GpszUserid, user);
        EXPECT_EQ(GpszPassword, password);
        EXPECT_EQ(GpszAccount, account);
    }
};

TEST_F(xferlib_settings, SetUserCopiesPresentArgumentsUnchanged) {
    // An empty argument keeps the stored value just as an omitted one does, and blanks are stored
    // as given.
    auto call = gateway("FtpSetUser", {" h ", "", "p"});
    EXPECT_EQ(call.code, 0u);
    EXPECT_EQ(call.result, "1");
    expect_settings(" h ", "user0", "p", "acct0");

    call = gateway("FtpSetUser", {std::nullopt, "u", std::nullopt, "a", "ignored"});
    EXPECT_EQ(call.result, "1");
    expect_settings(" h ", "u", "p", "a");
}

TEST_F(xferlib_settings, SetUserRefusesTooFewOrTooLongArgumentsAndChangesNothing) {
    const std::string long_text(200, 'h');
    // Three arguments are the minimum and 200 characters the first length refused. The rows with
    // valid arguments ahead of the long one show that everything is checked before anything is
    // stored.
    const std::vector<std::vector<Arg>> refused = {
        {"h", "u"},
        {long_text, "u", "p"},
        {"h", "u", "p", long_text},
        {"h", long_text, "p"},
    };
    for (const auto &args : refused) {
        const auto call = gateway("FtpSetUser", args);
        EXPECT_EQ(call.code, kBadCall);
        expect_settings("host0", "user0", "pass0", "acct0");
    }
    // 199 characters fit; an over-long fifth argument is ignored.
    EXPECT_EQ(gateway("FtpSetUser", {std::string(199, 'h'), "u", "p", "a", long_text}).result, "1");
    EXPECT_EQ(GpszHost.size(), 199u);
}

TEST_F(xferlib_settings, NoArgumentsAtAllSetNothing) {
    // Not binary, because an unknown word would switch to binary; this way a call that wrongly
    // touched the type is noticed.
    GiBinary = FTP_TYPE_ASCII;
    for (const char *name : {"FtpSetUser", "FtpSetBinary", "FtpSetActiveMode"}) {
        const auto call = gateway(name, {});
        // No arguments at all is an ordinary call answered with "0", unlike the two arguments
        // above, which are refused.
        EXPECT_EQ(call.code, 0u) << name;
        EXPECT_EQ(call.result, "0") << name;
    }
    expect_settings("host0", "user0", "pass0", "acct0");
    EXPECT_EQ(GiBinary, FTP_TYPE_ASCII);
}

TEST_F(xferlib_settings, LogoffEmptiesTheSettingsButKeepsTheType) {
    GiBinary = FTP_TYPE_ASCII;
    EXPECT_EQ(gateway("FtpLogoff", {}).result, "0");
    expect_settings("", "", "", "");
    EXPECT_EQ(GiBinary, FTP_TYPE_ASCII);
    // The type outlives the test and SetUp does not restore it.
    GiBinary = FTP_TYPE_BINARY;
}

TEST(xferlib_types, UnknownWordsLeaveBinaryInForce) {
    GiBinary = FTP_TYPE_ASCII;
    EXPECT_EQ(gateway("FtpSetBinary", {"ebcdic"}).result, "0");
    EXPECT_EQ(GiBinary, FTP_TYPE_BINARY);
    // Same split as in rxs2bin: an empty word is unknown, blanks alone mean binary.
    EXPECT_EQ(gateway("FtpSetBinary", {""}).result, "0");
    EXPECT_EQ(gateway("FtpSetBinary", {"  "}).result, "1");

    GiBinary = FTP_TYPE_ASCII;
    // Points at this machine, so a transfer that was started by mistake would not leave it.
    GpszHost = "127.0.0.1:1";
    const auto call = gateway("FtpGet", {"local", "remote", "ebcdic"});
    EXPECT_EQ(call.code, kBadCall);
    // The refused call has still changed the type: the unknown word put binary in force before the
    // call was given up.
    EXPECT_EQ(GiBinary, FTP_TYPE_BINARY);
    EXPECT_EQ(ftperrno, 0);
}

// The README and the reference say how many functions FtpLoadFuncs
// registers; they must say what the table holds.
TEST(xferlib_Core, DocumentedFunctionCountsAgreeWithTheTable) {
    // "a shared library of N REXX external functions that give REXX
    // programs an FTP client", "registers N REXX functions", "registers
    // the other N functions", "(de)registers the N functions".
    const std::regex count(
        R"((library of (\d+) REXX external functions that give)|(registers (the |the other )?(\d+) (REXX )?functions))");
    int found = 0;
    for (const char *name : {"README.md", "docs/xferlib.md"}) {
        std::ifstream in(std::string(XFERLIB_SOURCE_ROOT) + "/" + name);
        ASSERT_TRUE(in) << name;
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        // The patterns contain plain spaces, while the sentences in the documents may be wrapped
        // anywhere.
        for (char &ch : all) {
            if (ch == '\n') {
                ch = ' ';
            }
        }
        for (auto it = std::sregex_iterator(all.begin(), all.end(), count); it != std::sregex_iterator(); ++it) {
            ++found;
            // Group 2 is the number in the "library of" wording and group 5 the one in the
            // "registers" wording; only the alternative that matched has its group set.
            const std::string n = (*it)[2].matched ? (*it)[2].str() : (*it)[5].str();
            // FtpLoadFuncs has no row in the table and is not part of the number, which is why
            // "the other N functions" must give the same count.
            EXPECT_EQ(std::stoul(n), kFunctionCount) << name << ": " << (*it)[0].str();
        }
    }
    // README twice, the reference three times: none of them may go unread.
    EXPECT_GE(found, 5);
}

} // namespace
