/*
 * Checks the rexxbind helpers from two sides. Number parsing, ASCII folding, arguments and trace
 * lines are called directly, with the C library as the yardstick where its answer is defined.
 * Results are tested on hand-made RXSTRINGs and, like variables, through the interpreter: a
 * handler is registered under a name, a short program run by rexx_test::run calls it, and the
 * program's return value is compared. The folding test changes the locale of the whole process, so
 * a scoped object puts it back.
 */
#include "rexx_inproc.h"
#include "rexxbind/args.h"
#include "rexxbind/ascii.h"
#include "rexxbind/numbers.h"
#include "rexxbind/result.h"
#include "rexxbind/trace_line.h"
#include "rexxbind/variables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ---- numbers ----------------------------------------------------------------

// Texts whose value fits an int: the "%i" reading must agree with sscanf's.
const char *const kInRangeTexts[] = {
    "0",
    "7",
    "-7",
    "+7",
    "  42",
    "\t\n\v\f\r 9",
    "24 bits",
    "0x18",
    "0X1f",
    "-0x10",
    "010",
    "08",
    "0x",
    "0xg",
    "-0",
    "00x5",
    "2147483647",
    "-2147483648",
    "0x7fffffff",
    "-0x80000000",
    "017777777777",
    "-020000000000",
    "12ab",
    "1.5",
    "000000000000000000000000012",
};

// sscanf is the oracle here, so the list holds only values an int can carry; beyond that its
// result is not defined. The base follows the prefix: "0x18" is 24, "010" is 8, and "08" is 0
// because 8 is no octal digit and ends the number. Text after the number is ignored, so "24 bits"
// is 24.
TEST(rexxbind_numbers, CFormsAgreeWithSscanfWithinInt) {
    for (const char *text : kInRangeTexts) {
        int expected = 0;
        // Stops the test if sscanf converts nothing; otherwise the preset 0 would pass for its
        // answer.
        ASSERT_EQ(std::sscanf(text, "%i", &expected), 1) << text; // NOLINT(cert-err34-c)
        EXPECT_EQ(rexxbind::parse_c_int(text), std::optional<int>(expected)) << '"' << text << '"';
    }
}

// The limits are those of int in every base: octal 020000000000 is 2147483648, one too many, while
// the same digits behind a minus sign just fit. 4294967386 is 2^32 + 90, so a parser that cut it
// to 32 bits would answer a plausible 90.
TEST(rexxbind_numbers, CFormsRefuseNoDigitsAndValuesOutsideInt) {
    const char *const refused[] = {
        "",
        " ",
        "bits",
        "x",
        "-",
        "+",
        "+-7",
        "- 7",
        "2147483648",
        "-2147483649",
        "4294967386",
        "0x80000000",
        "0x100000000",
        "-0x80000001",
        "020000000000",
        "-020000000001",
        "99999999999999999999",
        "0xFFFFFFFFFFFFFFFFFFFF",
    };
    for (const char *text : refused) {
        // The refusal is an empty optional, not 0, so a caller can tell it from the text "0".
        EXPECT_EQ(rexxbind::parse_c_int(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(rexxbind_numbers, CFormsReadTheWholeCountedText) {
    // A NUL is a character that ends the number, never the text.
    EXPECT_EQ(rexxbind::parse_c_int("5\0"s
                                    "9"),
              std::optional<int>(5));
    // The literal is split because "\05" would be one octal escape. Escapes are resolved before
    // the pieces are joined, so this is two characters, NUL and '5', and the s suffix keeps both.
    EXPECT_EQ(rexxbind::parse_c_int("\0"s
                                    "5"),
              std::nullopt);
}

// Unlike the C forms, base 10 is fixed: "010" is 10, and "0x10" is 0 followed by unread text. The
// value and the verdict are separate, so "12ab" still yields 12 but is not valid.
TEST(rexxbind_numbers, DecimalFormsAgreeWithStrtoulWithinInt) {
    const char *const texts[] = {"0",    "42",  "-5",         "+5",          " \t5", "010",
                                 "12ab", "1.5", "2147483647", "-2147483648", "0x10", ""};
    for (const char *text : texts) {
        char *end = nullptr;
        const unsigned long raw = std::strtoul(text, &end, 10);
        // For "" nothing is read and end already stands on the terminator, so empty text counts as
        // whole: value 0 and valid.
        const bool whole = *end == '\0';
        const auto number = rexxbind::parse_decimal(text);
        // Within int, the value is strtoul's, wrapped back as a minus sign means.
        EXPECT_EQ(number.value, static_cast<int>(raw)) << '"' << text << '"';
        EXPECT_EQ(number.valid, whole) << '"' << text << '"';
    }
}

// Several of these would come out as a harmless 1 if they wrapped: 4294967297 is 2^32 + 1, and
// 18446744073709551617 is 2^64 + 1. Out of range therefore clears the value to 0 as well, where
// trailing text would have left it readable.
TEST(rexxbind_numbers, DecimalFormsRefuseValuesOutsideInt) {
    const char *const refused[] = {"2147483648",
                                   "-2147483649",
                                   "4294967295",
                                   "4294967297",
                                   "-4294967295",
                                   "18446744073709551617",
                                   "99999999999999999999999"};
    for (const char *text : refused) {
        const auto number = rexxbind::parse_decimal(text);
        EXPECT_FALSE(number.valid) << text;
        EXPECT_EQ(number.value, 0) << text;
    }
    // Counted length 2: the NUL is trailing text, although strtoul would take it for the end.
    EXPECT_FALSE(rexxbind::parse_decimal("5\0"s).valid);
}

// ---- case folding -----------------------------------------------------------

// Where the system lacks tr_TR.UTF-8, it is built into a temporary folder
// that LOCPATH names for the rest of this process (nothing is installed).
class TurkishLocale {
  public:
    TurkishLocale() {
        const char *previous = std::setlocale(LC_ALL, nullptr);
        // Copied at once, since a later setlocale call may overwrite the string it returned.
        saved_ = previous != nullptr ? previous : "C";
        if (std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr) {
            active_ = true;
            return;
        }
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/rexxbind-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        // Set before the build is tried, so the destructor removes the folder even if localedef
        // fails.
        folder_ = pattern;
        const std::string command = "localedef -i tr_TR -f UTF-8 " + folder_ + "/tr_TR.UTF-8 >/dev/null 2>&1";
        (void)std::system(command.c_str());
        setenv("LOCPATH", folder_.c_str(), 1);
        // This second attempt decides, not the exit status of localedef. LOCPATH has to be set
        // before it, as the C library looks there when it loads the locale.
        active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishLocale() {
        std::setlocale(LC_ALL, saved_.c_str());
        // An empty folder_ means the constructor never touched LOCPATH, so there is nothing to
        // undo.
        if (!folder_.empty()) {
            unsetenv("LOCPATH");
            (void)std::system(("rm -rf " + folder_).c_str());
        }
    }
    bool active() const { return active_; }

  private:
    std::string saved_;
    std::string folder_;
    bool active_ = false;
};

TEST(rexxbind_ascii, FoldingIgnoresTheLocale) {
    TurkishLocale turkish;
    if (!turkish.active()) {
        GTEST_SKIP() << "locale tr_TR.UTF-8 is neither installed nor buildable here (package locales)";
    }
    // The fault this guards against: here the C library does not fold i to I.
    const bool locale_differs = std::toupper('i') != 'I' || std::tolower('I') != 'i';
    EXPECT_EQ(rexxbind::ascii_uppercase("FtpMkDir"), "FTPMKDIR");
    EXPECT_EQ(rexxbind::ascii_uppercase("pxk_isbppsupported"), "PXK_ISBPPSUPPORTED");
    EXPECT_TRUE(rexxbind::equal_ignore_case("FTPSETBINARY", "FtpSetBinary"));
    EXPECT_TRUE(rexxbind::equal_ignore_case("ftpputunique", "FtpPutUnique"));
    EXPECT_FALSE(rexxbind::equal_ignore_case("FtpPut", "FtpPutUnique"));
    // Only the shorter of the two lengths is compared, so either text may be the prefix of the
    // other; "binx" fails on its fourth letter. equal_ignore_case, by contrast, also needs equal
    // lengths.
    EXPECT_TRUE(rexxbind::prefix_matches_ignore_case("bi", "BINARY"));
    EXPECT_TRUE(rexxbind::prefix_matches_ignore_case("binaryx", "BINARY"));
    EXPECT_FALSE(rexxbind::prefix_matches_ignore_case("binx", "BINARY"));
    // Bytes beyond ASCII are left as they are.
    EXPECT_EQ(rexxbind::ascii_uppercase("\xc4\xb1i"), "\xc4\xb1I");
    EXPECT_TRUE(locale_differs) << "tr_TR.UTF-8 folded i like ASCII; the test shows nothing here";
}

// ---- results and variables through the interpreter --------------------------

// TbLong(n): a result of n bytes "0123456789..." set after a short preset.
APIRET APIENTRY long_result(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    rexxbind::Arguments args(argc, argv);
    rexxbind::Result out(result);
    out.set("ERROR");
    const auto n = rexxbind::parse_c_int(args.view(1));
    std::string text;
    // An argument that is no number skips the loop, and the result becomes empty rather than
    // staying at the preset.
    for (int i = 0; n && i < *n; ++i) {
        text.push_back(static_cast<char>('0' + i % 10));
    }
    out.set(text);
    return rexxbind::kDone;
}

TEST(rexxbind_result, LongResultsReachTheProgramWhole) {
    ASSERT_EQ(RexxRegisterFunctionExe("TbLong", long_result), RXFUNC_OK);
    for (int n : {0, 1, 255, 256, 257, 1000, 70000}) {
        const auto outcome = rexx_test::run("return TbLong(" + std::to_string(n) + ")\n");
        EXPECT_EQ(outcome.start_rc, 0) << n;
        // Must hold before back() is called below, which needs a non-empty string. For n = 257 the
        // last digit is (257 - 1) % 10 = 6.
        ASSERT_EQ(outcome.result.size(), static_cast<std::size_t>(n)) << n;
        if (n > 0) {
            EXPECT_EQ(outcome.result.back(), static_cast<char>('0' + (n - 1) % 10)) << n;
        }
    }
    RexxDeregisterFunction("TbLong");
}

TEST(rexxbind_result, SetAgainMovesBetweenTheBufferAndOneBlock) {
    char small[8] = {};
    RXSTRING target;
    // The length field carries the capacity on entry, here 8 bytes; set() later turns it into the
    // length of the result.
    MAKERXSTRING(target, small, sizeof small);
    rexxbind::Result out(&target);
    ASSERT_TRUE(out.set("short"));
    EXPECT_EQ(target.strptr, small);
    EXPECT_EQ(out.text(), "short");
    const std::string longer(300, 'x');
    ASSERT_TRUE(out.set(longer));
    EXPECT_NE(target.strptr, small);
    EXPECT_EQ(out.text(), longer);
    ASSERT_TRUE(out.set(std::string(20, 'y'))); // fits the block already taken
    EXPECT_EQ(out.text(), std::string(20, 'y'));
    ASSERT_TRUE(out.set(std::string(900, 'z'))); // a bigger block replaces it
    EXPECT_EQ(out.text(), std::string(900, 'z'));
    EXPECT_EQ(target.strptr[900], '\0');
    // Back in the interpreter's buffer, the block is given back (the leak
    // checker of the sanitizer build would see it otherwise).
    ASSERT_TRUE(out.set("ok"));
    // target.strptr pointed at the block until now, so the Result has to remember the buffer it
    // was built with.
    EXPECT_EQ(target.strptr, small);
    // Read up to the NUL: the buffer still held "short", so without a new terminator this would be
    // "okort".
    EXPECT_EQ(std::string(small), "ok");
    ASSERT_TRUE(out.set(longer));
    // The interpreter frees the block it is handed; here the test does.
    RexxFreeMemory(target.strptr);
}

TEST(rexxbind_result, NoBufferAtAllGetsABlock) {
    RXSTRING target;
    MAKERXSTRING(target, nullptr, 0);
    rexxbind::Result out(&target);
    // Even an empty result needs a non-null pointer, since a null one stands for no string at all.
    ASSERT_TRUE(out.set(""));
    ASSERT_NE(target.strptr, nullptr);
    EXPECT_EQ(target.strlength, 0u);
    RexxFreeMemory(target.strptr);
}

// TbFetch(name, accept): fetches the caller's variable `name` accepting at
// most `accept` bytes and answers "length:value" or "failed"; then sets
// TB.SET to the value with its bytes reversed.
APIRET APIENTRY fetch_variable(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    rexxbind::Arguments args(argc, argv);
    rexxbind::Result out(result);
    const std::size_t accept = static_cast<std::size_t>(rexxbind::parse_c_int(args.view(2)).value_or(0));
    // Filled with 7F rather than zeros, so bytes the fetch did not write show up in the answer.
    std::vector<char> buffer(accept + 1, '\x7f');
    const auto length = rexxbind::fetch_variable(args.view(1), buffer.data(), accept);
    if (!length) {
        out.set("failed");
        return rexxbind::kDone;
    }
    // Built from the length, not up to a NUL, so a zero byte inside the value survives.
    std::string value(buffer.data(), *length);
    std::string reversed(value.rbegin(), value.rend());
    out.set(std::to_string(*length) + ":" + value);
    rexxbind::set_variable("TB.SET", reversed);
    return rexxbind::kDone;
}

TEST(rexxbind_variables, FetchAcceptsExactlyTheLongestValueAndSetKeepsEveryByte) {
    ASSERT_EQ(RexxRegisterFunctionExe("TbFetch", fetch_variable), RXFUNC_OK);
    // 'v' has 5 bytes: accepting 5 works, accepting 4 fails instead of cutting it short. Empty and
    // unset variables both answer "failed". In 's.i' the tail is resolved through i = 3, which
    // gives s.3. tb.set is saved in back straight after r5, because the next successful call
    // overwrites it.
    const auto outcome = rexx_test::run("v = 'abcde'; e = ''; n = 'a' || '00'x || 'b'; i = 3; s.3 = 'tail'\n"
                                        "r1 = TbFetch('v', 5)\n"
                                        "r2 = TbFetch('v', 4)\n"
                                        "r3 = TbFetch('e', 5)\n"
                                        "r4 = TbFetch('unset', 5)\n"
                                        "r5 = TbFetch('n', 3); back = c2x(tb.set)\n"
                                        "r6 = TbFetch('s.i', 9)\n"
                                        "return r1 '|' r2 '|' r3 '|' r4 '|' c2x(r5) back '|' r6\n");
    RexxDeregisterFunction("TbFetch");
    EXPECT_EQ(outcome.start_rc, 0);
    // 333A610062 is "3:" followed by a, NUL, b; 620061 is the same three bytes reversed, as
    // set_variable stored them.
    EXPECT_EQ(outcome.result, "5:abcde | failed | failed | failed | 333A610062 620061 | 4:tail");
}

// ---- arguments and trace lines ----------------------------------------------

TEST(rexxbind_args, PresenceAndNulAreSeenOverTheWholeCountedText) {
    std::string with_nul = "victim\0.bak"s;
    std::string empty;
    RXSTRING argv[3];
    MAKERXSTRING(argv[0], with_nul.data(), with_nul.size());
    // A null pointer is an omitted argument; the next one is given but empty. given() tells them
    // apart, present() is false for both.
    MAKERXSTRING(argv[1], nullptr, 0);
    MAKERXSTRING(argv[2], empty.data(), 0);
    rexxbind::Arguments args(3, argv);
    EXPECT_TRUE(args.present(1));
    EXPECT_TRUE(args.holds_nul(1));
    EXPECT_EQ(args.view(1).size(), with_nul.size());
    EXPECT_EQ(args.text_to_nul(1), "victim");
    EXPECT_FALSE(args.given(2));
    EXPECT_TRUE(args.given(3));
    EXPECT_FALSE(args.present(3));
    // Position 4 lies past the count of 3 and has to be answered without reading argv.
    EXPECT_FALSE(args.given(4));
    EXPECT_EQ(args.view(4), "");
    EXPECT_TRUE(args.count_within(1, 3));
    EXPECT_FALSE(args.count_within(4, 5));
}

TEST(rexxbind_trace, OneLineInTheFormOfACall) {
    // One empty argument needs no comma, so it prints just like no arguments; with three, the
    // empty one shows between two commas.
    const std::string_view none[] = {std::string_view{}};
    const std::string_view three[] = {"h", "", "********"};
    EXPECT_EQ(rexxbind::call_line(-1, "ftpget", three, "; FTPERRNO = 5\n"),
              "-1 = ftpget(h,,********); FTPERRNO = 5\n");
    EXPECT_EQ(rexxbind::call_line(0, "f", std::span<const std::string_view>(), ""), "0 = f()");
    EXPECT_EQ(rexxbind::call_line(0, "f", none, ""), "0 = f()");
}

} // namespace
