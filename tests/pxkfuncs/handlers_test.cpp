// The handlers through the real interpreter, over the controllable codec of
// fake_codec.h: call conventions, the variable rules, the image transfer
// functions, and every error result of the readers, the writer and the
// queries.
#include "binding_harness.h"
#include "codec_support.h"
#include "fake_codec.h"
#include "function_table.h"
#include "handlers.h"
#include "pxkmem.h"
#include "rexx_vars.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pxk_test::result_of;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- rules

TEST(NumberRule, PercentIConversion) {
    struct Case {
        const char *text;
        std::optional<int> value;
    } cases[] = {
        {"0x18", 24},           {"010", 8},          {" 24 bits", 24}, {"-1", -1},
        {"0X1f", 31},           {"+7", 7},           {"0", 0},         {"", std::nullopt},
        {"bits", std::nullopt}, {"x", std::nullopt},
    };
    // The prefix picks the base, as %i does: "0x18" is hexadecimal 24 and "010" is octal 8.
    // Leading blanks and text after the number are ignored, and text with no number at the front
    // gives no value instead of 0.
    for (const Case &c : cases) {
        EXPECT_EQ(pxkfuncs::parse_number(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StemRule, SeparatorAndNames) {
    // A period is added only when the stem does not already end in one. In "A.B" the period is in
    // the middle, so the separator is still needed.
    EXPECT_EQ(pxkfuncs::stem_name("PIC", "width"), "PIC.width");
    EXPECT_EQ(pxkfuncs::stem_name("PIC.", "width"), "PIC.width");
    EXPECT_EQ(pxkfuncs::stem_name("", "width"), ".width");
    EXPECT_EQ(pxkfuncs::stem_separator("A.B"), ".");
}

TEST(DataSize, StrideAndLimits) {
    // Rows are rounded up to a multiple of 4 bytes: 10 pixels at 1 bit take 2 bytes and become 4,
    // and 3 pixels at 24 bits take 9 and become 12. Four pixels at 24 bits are 12 already and stay
    // so.
    EXPECT_EQ(pxkfuncs::row_stride(10, 1), 4);
    EXPECT_EQ(pxkfuncs::row_stride(3, 24), 12);
    EXPECT_EQ(pxkfuncs::row_stride(4, 24), 12);
    EXPECT_EQ(pxkfuncs::image_data_size(5, 2, 8), 16);
    // An empty image has the valid size 0, which is distinct from no value, the answer for sizes
    // that cannot be used.
    EXPECT_EQ(pxkfuncs::image_data_size(0, 5, 8), 0);
    // 46341 x 46341 at 8 bits is just over 2^31 bytes.
    EXPECT_EQ(pxkfuncs::image_data_size(46341, 46341, 8), std::nullopt);
    // A negative width or height gives no value, so a caller never gets a negative byte count to
    // allocate.
    EXPECT_EQ(pxkfuncs::image_data_size(-40, 2, 8), std::nullopt);
    EXPECT_EQ(pxkfuncs::image_data_size(4, -2, 8), std::nullopt);
    // Rows of 524,280 bytes times 65,535 come to about 34 * 10^9, so the product has to be judged
    // in more than 32 bits.
    EXPECT_EQ(pxkfuncs::image_data_size(65535, 65535, 64), std::nullopt);
}

// ------------------------------------------------------ variable access

struct ProbeCase {
    // REXX clauses run ahead of the call in the same program, so the probe finds their variables
    // in that program's pool.
    const char *setup;
    const char *call;
    const char *expected;
};

class VariableAccess : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(VariableAccess, AgainstTheInterpreter) {
    const ProbeCase &c = GetParam();
    // The newline ends the last setup clause, which therefore needs no semicolon, and an empty
    // setup just leaves a blank line.
    EXPECT_EQ(result_of(std::string(c.setup) + "\nreturn " + c.call + "\n"), c.expected) << c.setup;
}

// The size given to TEST_FETCHTEXT includes the terminating zero, which is why even 'a' fails with
// size 1. Names are passed in upper case because that is how REXX keeps them: the clause v = 'a'
// sets V. Tests are named by index since gtest allows only letters, digits and underscores in
// these names.
INSTANTIATE_TEST_SUITE_P(
    Fetch, VariableAccess,
    ::testing::Values(
        // Numbers: 19 characters fit a 20-byte buffer, 20 do not.
        ProbeCase{"v = copies('7', 19)", "TEST_FETCHTEXT('V', 20)", "ok:7777777777777777777"},
        ProbeCase{"v = copies('7', 20)", "TEST_FETCHTEXT('V', 20)", "fail"},
        ProbeCase{"v = ''", "TEST_FETCHTEXT('V', 20)", "fail"},
        ProbeCase{"drop v", "TEST_FETCHTEXT('V', 20)", "fail"},
        ProbeCase{"v = 'a'", "TEST_FETCHTEXT('V', 1)", "fail"},
        // Tails are substituted as in the caller's source.
        ProbeCase{"i = 3; s.3.red = 9", "TEST_FETCHTEXT('S.I.RED', 20)", "ok:9"},
        // Bytes: up to the size, the rest zeroed; longer fails.
        ProbeCase{"v = 'ABCDE'", "TEST_FETCHBYTES('V', 12)", "ok:414243444500000000000000"},
        ProbeCase{"v = 'ABCDEFGHIJKL'", "TEST_FETCHBYTES('V', 12)", "ok:4142434445464748494A4B4C"},
        ProbeCase{"v = 'ABCDEFGHIJKLM'", "TEST_FETCHBYTES('V', 12)", "fail"},
        ProbeCase{"v = ''", "TEST_FETCHBYTES('V', 12)", "fail"},
        ProbeCase{"v = '00'x || 'A' || '00'x", "TEST_FETCHBYTES('V', 4)", "ok:00410000"},
        // A set succeeds even for a name the interpreter flags.
        ProbeCase{"", "TEST_SETVAR('1BAD', 'x')", "1"},
        ProbeCase{"call TEST_SETVAR 'W.K', 'a' || '00'x || 'b'; k = 'K'", "c2x(w.k)", "610062"}),
    [](const ::testing::TestParamInfo<ProbeCase> &param) { return "case" + std::to_string(param.index); });

// ---------------------------------------------------------- handlers

class Handlers : public ::testing::Test {
  protected:
    // The codec's state is global to the process, so each test starts from a reset. The process id
    // keeps test processes that run side by side out of each other's directory.
    void SetUp() override {
        fake_codec::reset();
        dir_ = fs::path(::testing::TempDir()) / ("pxkfuncs_handlers_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Every handler brackets its codec use and closes what it opened.
        EXPECT_EQ(fake_codec::state().inits, fake_codec::state().deinits);
        // These checks run after failing calls too, so an error path that forgets to close a
        // handle or free a block fails its test. A test that calls reset() midway restarts the
        // codec's counters, and only what followed the last reset is compared.
        EXPECT_EQ(fake_codec::state().open_handles, 0);
        EXPECT_EQ(pxkfuncs::pxkmem_live_blocks(), 0u);
        fs::remove_all(dir_);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. The text is arbitrary: the fake codec opens the file but does not read it.
    std::string existing(const std::string &name) const {
        std::ofstream(dir_ / name) << "image bytes";
        return path(name);
    }
    fs::path dir_;
};

// Makes a REXX string literal. Quotes inside the text are not doubled, so the text must not
// contain a single quote.
std::string q(const std::string &text) {
    return "'" + text + "'";
}

// The argument counts each function accepts, as the library's reference
// gives them, and a call that is well formed at every accepted count (the
// first n arguments of `args` after `setup`). Every row of the function
// table must have its line here, and every line a row.
struct ArgumentRule {
    const char *name;
    // Both bounds are inclusive; a function with optional arguments has min below max.
    ULONG min, max;
    std::optional<std::string> setup; // none: the accepted counts are not called here
    // Ready-made REXX expressions, so literals carry their own quotes.
    std::vector<std::string> args;
};

// The data variable holds one row: 2 pixels at 8 bits, padded to the 4 bytes 01 02 00 00. The
// write target is the given name with ".bmp" added, so a write does not replace the file that the
// read calls use. A caller that needs only the counts may pass a name that does not exist.
std::vector<ArgumentRule> argument_rules(const std::string &file) {
    // A 2 x 1 image at 8 bpp with a grey palette of two entries.
    const std::string image = "h.width = 2; h.height = 1; h.bpp = 8; d = x2c('01020000')\n"
                              "p.0 = 2; p.1.red = 0; p.1.green = 0; p.1.blue = 0\n"
                              "p.2.red = 9; p.2.green = 9; p.2.blue = 9\n";
    const std::string f = q(file);
    return {
        // Registration would change what this process has registered;
        // binding.rexx calls both through regina.
        {"PXK_LoadFuncs", 0, 0, std::nullopt, {}},
        {"PXK_DropFuncs", 0, 0, std::nullopt, {}},
        {"PXK_Version", 0, 0, "", {}},
        {"PXK_VersionRexx", 0, 0, "", {}},
        {"PXK_Types", 1, 1, "", {"'t'"}},
        {"PXK_IsBppSupported", 3, 3, "", {"'bmp'", "8", "'r'"}},
        {"PXK_FilePages", 1, 2, "", {f, "'tif'"}},
        {"PXK_FileType", 2, 2, "", {f, "'ft'"}},
        {"PXK_FileHeader", 3, 4, "", {f, "''", "'h'", "''"}},
        {"PXK_FilePalette", 3, 4, "", {f, "''", "'p'", "''"}},
        {"PXK_FileData", 3, 4, "", {f, "''", "'d'", "''"}},
        {"PXK_FileWrite", 5, 6, image, {q(file + ".bmp"), "''", "'h'", "'p'", "'d'", "''"}},
        {"PXK_ScaleAlgorithms", 1, 1, "", {"'a'"}},
        {"PXK_ScaleIsSupported", 3, 3, image, {"'simple'", "8", "'p'"}},
        {"PXK_Scale", 5, 5, image + "s.width = 4; s.height = 2\n", {"'simple'", "'h'", "'p'", "'d'", "'s'"}},
        {"PXK_Reflect", 3, 3, image, {"'vertical'", "'h'", "'d'"}},
        {"PXK_Rotate", 3, 3, image, {"90", "'h'", "'d'"}},
        {"PXK_PaletteDataTo24bpp", 3, 3, image, {"'h'", "'p'", "'d'"}},
    };
}

TEST_F(Handlers, EveryFunctionTakesExactlyItsArgumentCounts) {
    const std::string file = existing("a.tif");
    const std::vector<ArgumentRule> rules = argument_rules(file);
    std::size_t rows = 0;
    for (const pxkfuncs::FunctionRow &row : pxkfuncs::function_table()) {
        ++rows;
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const ArgumentRule &r) { return std::string(r.name) == row.name; });
        ASSERT_NE(rule, rules.end()) << row.name << " has no argument rule in this test";
        // Goes two counts past the maximum. For PXK_FileWrite that is 0 to 8 arguments, of which
        // only 5 and 6 may be accepted.
        for (ULONG n = 0; n <= rule->max + 2; ++n) {
            const bool accepted = n >= rule->min && n <= rule->max;
            // Only the accepted counts are skipped for such a function; its wrong counts are
            // refused without side effects and are still called below.
            if (accepted && !rule->setup) {
                continue;
            }
            std::string call = std::string(row.name) + "(";
            for (ULONG i = 0; i < n; ++i) {
                // Arguments beyond the rule's list get a filler value, as the call should be
                // refused for its count before any value matters.
                call += (i > 0 ? ", " : "") + (i < rule->args.size() ? rule->args[i] : std::string("'x'"));
            }
            call += ")";
            const int inits = fake_codec::state().inits;
            const std::string result = result_of(rule->setup.value_or("") + "return " + call);
            if (accepted) {
                // An accepted call may still answer with an error text of its own. Only REXX error
                // 40, the mark of an incorrect call, is ruled out.
                EXPECT_NE(result, "SYNTAX 40") << call;
            } else {
                EXPECT_EQ(result, "SYNTAX 40") << call;
                // Refused before anything else happens: the codec is not even started.
                EXPECT_EQ(fake_codec::state().inits, inits) << call;
            }
        }
    }
    // Each row has found its rule above, so with distinct names equal counts mean that no rule is
    // left over.
    EXPECT_EQ(rows, rules.size()) << "a rule for a function the table does not have";
}

// A file that cannot be read gives an empty string and no error, so callers have to notice an
// empty text themselves.
std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The argument counts a documented signature allows: "file [, ext]" is 1
// or 2, "()" is 0.
std::pair<ULONG, ULONG> counts_of_signature(const std::string &args) {
    // An argument is counted at its first character, and item then stays set until the next comma.
    // In "file [, ext]" the f counts as required at depth 0, the bracket raises depth to 1, the
    // comma clears item and the e counts as optional, giving 1 and 2.
    ULONG required = 0, optional = 0, depth = 0;
    bool item = false;
    for (char c : args) {
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == ',') {
            item = false;
        } else if (c != ' ' && !item) {
            item = true;
            ++(depth > 0 ? optional : required);
        }
    }
    return {required, required + optional};
}

// A function of the table is done only with its export and its reference
// entry: the upper-case name in the version script, and a signature in
// docs/pxkfuncs.md (a table row, a heading or a paragraph opening with
// it) whose arguments are the counts of its rule.
TEST_F(Handlers, EveryFunctionHasItsExportAndItsDocsSignature) {
    const std::string map = text_of(PXKFUNCS_EXPORTS_MAP);
    const std::string docs = text_of(PXKFUNCS_DOCS_FILE);
    // An unreadable file would otherwise show up as one missing entry for each function instead of
    // as the single cause.
    ASSERT_FALSE(map.empty());
    ASSERT_FALSE(docs.empty());
    const std::vector<ArgumentRule> rules = argument_rules("f");
    for (const pxkfuncs::FunctionRow &row : pxkfuncs::function_table()) {
        const std::string name = row.name;
        std::string upper = name;
        for (char &c : upper) {
            // Converts ASCII letters only and so does not depend on the locale.
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        // The name must start its line and be followed directly by a semicolon, so PXK_VERSIONREXX
        // cannot stand in for a missing PXK_VERSION.
        EXPECT_TRUE(std::regex_search(map, std::regex("\\n\\s*" + upper + ";"))) << upper << " not in exports.map";
        std::smatch found;
        // The parenthesis right after the name keeps PXK_Version from matching PXK_VersionRexx.
        // The group captures everything up to the first closing parenthesis and refers into docs,
        // which must stay unchanged while found is in use.
        if (!std::regex_search(docs, found, std::regex("(?:\\n\\| `|\\n### |\\n`)" + name + "\\(([^)]*)\\)"))) {
            ADD_FAILURE() << name << " has no signature in " << PXKFUNCS_DOCS_FILE;
            // Goes on to the next row, so one run reports every function that lacks a signature.
            continue;
        }
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const ArgumentRule &r) { return name == r.name; });
        ASSERT_NE(rule, rules.end()) << name;
        const auto [min, max] = counts_of_signature(found[1]);
        EXPECT_EQ(min, rule->min) << name << "(" << found[1] << ")";
        EXPECT_EQ(max, rule->max) << name << "(" << found[1] << ")";
    }
}

// Where the README and the reference count this library's functions, they
// count the table.
TEST(FunctionTable, TheDocsCountItsRows) {
    const std::string readme = text_of(PROJECT_README_FILE);
    const std::string docs = text_of(PXKFUNCS_DOCS_FILE);
    // Matches forms such as "18 functions", "18 REXX functions" and "18 REXX external functions",
    // and captures the number.
    const std::regex count(R"((\d+) (?:REXX )?(?:external )?functions)");
    std::size_t counts = 0;
    for (auto it = std::sregex_iterator(docs.begin(), docs.end(), count); it != std::sregex_iterator(); ++it) {
        ++counts;
        EXPECT_EQ(std::stoul((*it)[1]), pxkfuncs::function_table().size()) << "docs/pxkfuncs.md: " << (*it)[0];
    }
    std::istringstream lines(readme);
    bool in_section = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<!-- section:") != std::string::npos || line.find("<!-- /section:") != std::string::npos) {
            // Any section marker ends the section before it. The closing marker has a slash before
            // "section", so it does not contain the text searched for here and sets the flag to
            // false.
            in_section = line.find("<!-- section:pxkfuncs") != std::string::npos;
        }
        // Outside the section a line counts only if it names pxkfuncs itself, so function counts
        // given for something else are not compared with this table.
        if (!in_section && line.find("pxkfuncs") == std::string::npos) {
            continue;
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), count); it != std::sregex_iterator(); ++it) {
            ++counts;
            EXPECT_EQ(std::stoul((*it)[1]), pxkfuncs::function_table().size()) << "README.md: " << line;
        }
    }
    // Without this floor, rewording the docs so that the pattern no longer matches would make the
    // test pass with nothing compared.
    EXPECT_GE(counts, 3u) << "the counts this test reads are gone from the docs";
}

TEST_F(Handlers, Versions) {
    struct Case {
        int codec;
        const char *text;
    } cases[] = {{99, "0.99"}, {135, "1.35"}, {200, "2.00"}, {1000, "10.00"}};
    // The codec's number is in hundredths and always shows two decimals: 99 becomes "0.99" and
    // 1000 becomes "10.00".
    for (const Case &c : cases) {
        fake_codec::state().version = c.codec;
        EXPECT_EQ(result_of("return PXK_Version()"), c.text);
    }
    // The codec still reports 1000 at this point, so the binding's own version is shown not to
    // depend on it.
    EXPECT_EQ(result_of("return PXK_VersionRexx()"), "1.11");
}

TEST_F(Handlers, DropFuncsLetsGoOfTheBlocksKeptForReuse) {
    // A block of 3 MiB, which the allocator keeps for reuse after it is freed. The check of the
    // cached bytes below proves that it did, as dropping would otherwise have nothing to release.
    void *picture = pxkfuncs::pxkmem_alloc(std::int64_t{3} << 20);
    ASSERT_NE(picture, nullptr);
    pxkfuncs::pxkmem_free(picture);
    ASSERT_GT(pxkfuncs::pxkmem_cached_bytes(), 0u);
    EXPECT_EQ(result_of("call PXK_DropFuncs; return 'dropped'"), "dropped");
    EXPECT_EQ(pxkfuncs::pxkmem_cached_bytes(), 0u);
}

TEST_F(Handlers, TypesListsEveryTypeFromOne) {
    // REXX joins terms separated by a blank with one blank, so the program returns several
    // variables in one string. The codec counts types from 0 and the stem from 1: index 2, TIFF,
    // is t.3.
    EXPECT_EQ(result_of("r = PXK_Types('t')\n"
                        "return r t.0 t.1.shortname '|' t.2.extensions '|' t.3.longname"),
              "0 3 BMP | jpg jpeg,jpe | Tagged Image File Format");
    // The stem with its period names the same variables.
    EXPECT_EQ(result_of("call PXK_Types 't.'; return t.0 t.2.shortname"), "3 JPEG");
}

TEST_F(Handlers, TypesLimitsAndFailures) {
    fake_codec::state().types.clear();
    // With no types t.0 becomes 0 and an existing t.1.shortname keeps its old value: the stem is
    // not cleared first.
    EXPECT_EQ(result_of("t.1.shortname = 'x'; r = PXK_Types('t'); return r t.0 t.1.shortname"), "0 0 x");

    fake_codec::state().types.assign(999, {"S", "L", "e", 0});
    EXPECT_EQ(result_of("r = PXK_Types('t'); return r t.0 t.999.shortname"), "0 999 S");

    // One more than the 999 accepted above. symbol() answers LIT for a variable without a value,
    // so this shows that the refusal comes before anything is set.
    fake_codec::state().types.assign(1000, {"S", "L", "e", 0});
    EXPECT_EQ(result_of("r = PXK_Types('t'); return r symbol('T.0') symbol('T.1.SHORTNAME')"),
              "ERROR: Too many filetypes found LIT LIT");

    fake_codec::reset();
    fake_codec::state().query_fail_index = 1;
    // The second type fails after the first has been stored, so t.1 is set while t.0 is not. The
    // count is written last, and a program can take t.0 as the sign of a complete list.
    EXPECT_EQ(result_of("r = PXK_Types('t'); return r '|' symbol('T.0') t.1.shortname"),
              "ERROR: fake codec message | LIT BMP");

    fake_codec::reset();
    fake_codec::state().n_types_rc = PXK_ERR_CORRUPT;
    EXPECT_EQ(result_of("return PXK_Types('t')"), "ERROR: fake codec message");
}

TEST_F(Handlers, IsBppSupported) {
    struct Case {
        const char *args;
        const char *expected;
    } cases[] = {
        {"'bmp', 8, 'r'", "1"},
        {"'BMP', '0x18', 'Write'", "1"},
        {"'bmp', 32, 'w'", "0"},
        {"'jpeg', 1, 'read'", "0"},
        {"'jpe', 24, 'w'", "1"},
        {"'tif', 64, 'W'", "1"},
        {"'bmp', 16, 'r'", "0"},
        {"'tiff', 2, 'r'", "0"},
        {"'bmp', 8, ''", "0"},
        {"'bmp', 8, 'x'", "0"},
        {"'png', 8, 'r'", "0"},
        {"'', 8, 'r'", "0"},
        {", 8, 'r'", "0"}, // extension omitted: no string at all
        {"'bmp', 'eight', 'r'", "SYNTAX 40"},
        {"'bmp', '', 'r'", "SYNTAX 40"},
    };
    // Extension and mode ignore case, and the mode is judged by its first letter. Depths that no
    // type has, such as 2 or 16, answer "0", whereas a depth that is not a number at all is an
    // incorrect call.
    for (const Case &c : cases) {
        EXPECT_EQ(result_of(std::string("return PXK_IsBppSupported(") + c.args + ")"), c.expected) << c.args;
    }
    // "rw" tests the read bit only.
    fake_codec::state().types[0].flags = PXK_WRITE_8;
    EXPECT_EQ(result_of("return PXK_IsBppSupported('bmp', 8, 'rw')"), "0");
    // The first letter is now w, so the write bit is tested, the only bit this type has left.
    EXPECT_EQ(result_of("return PXK_IsBppSupported('bmp', 8, 'wr')"), "1");
}

TEST_F(Handlers, LowestTypeIndexWins) {
    fake_codec::state().types = {{"A", "first", "png", PXK_READ_8}, {"B", "second", "png", PXK_READ_24}};
    // Both types claim png and the first reads only 8 bits. The search stops there and does not go
    // on to the second for 24 bits.
    EXPECT_EQ(result_of("return PXK_IsBppSupported('png', 8, 'r') PXK_IsBppSupported('png', 24, 'r')"),
              "1 0");
    fake_codec::state().query_fail_index = 0; // a failing query is skipped
    EXPECT_EQ(result_of("return PXK_IsBppSupported('png', 24, 'r')"), "1");
}

TEST_F(Handlers, FileTypeFromTheName) {
    EXPECT_EQ(result_of("r = PXK_FileType('x/none.jpe', 'ft.'); return r ft.shortname '|' ft.extensions '|' "
                        "ft.longname"),
              "0 JPEG | jpg jpeg,jpe | JPEG File Interchange Format");
    fake_codec::state().message = "no type for the name";
    EXPECT_EQ(result_of("r = PXK_FileType('x.zzz', 'ft'); return r symbol('FT.SHORTNAME')"),
              "ERROR: no type for the name LIT");
}

TEST_F(Handlers, FilePagesFailures) {
    std::string file = existing("a.tif");
    // The file does not exist either, so the answer shows that an extension argument is looked up
    // before the file is opened.
    EXPECT_EQ(result_of("return PXK_FilePages('/no/such/file.tif', 'png')"), "ERROR: Invalid file type");
    EXPECT_EQ(result_of("return PXK_FilePages(" + q(path("missing.tif")) + ")"), "ERROR: Cannot open file");
    // One below the oldest version that can count pages, 135.
    fake_codec::state().version = 134;
    EXPECT_EQ(result_of("return PXK_FilePages(" + q(file) + ")"), "ERROR: Query requires PXK.DLL >=1.35");
    EXPECT_EQ(result_of("return PXK_FilePages(" + q(file) + ", 'bmp')"),
              "ERROR: Query requires PXK.DLL >=1.35");
    // The version is still 134, yet the codec's message comes back: the type is settled before the
    // version is checked.
    fake_codec::state().guess_rc = PXK_ERR_NO_TYPE;
    EXPECT_EQ(result_of("return PXK_FilePages(" + q(file) + ")"), "ERROR: fake codec message");
}

TEST_F(Handlers, CodecMessagesAreCutAt53Characters) {
    std::string message(70, 'm');
    // The distinct first characters would reveal a message cut at the wrong end, which 70 equal
    // letters could not.
    message.replace(0, 10, "0123456789");
    fake_codec::state().message = message;
    fake_codec::state().header_rc = PXK_ERR_CORRUPT;
    std::string expected = "ERROR: " + message.substr(0, 53);
    EXPECT_EQ(result_of("return PXK_FileHeader(" + q(existing("a.bmp")) + ", '', 'h')"), expected);
    // Seven characters of "ERROR: " and 53 of the message.
    EXPECT_EQ(expected.size(), 60u);
}

TEST_F(Handlers, FileHeaderSetsTheHeaderStem) {
    fake_codec::state().header.width = 640;
    fake_codec::state().header.height = 480;
    fake_codec::state().header.bpp = 24;
    std::string file = q(existing("a.bmp"));
    // pic.0 holds the number of fields set, which is 3 for width, height and bpp.
    EXPECT_EQ(result_of("r = PXK_FileHeader(" + file +
                        ", 'index=0', 'pic')\n"
                        "return r pic.width pic.height pic.bpp pic.0"),
              "0 640 480 24 3");
    EXPECT_EQ(fake_codec::state().last_options, "index=0");
    EXPECT_EQ(result_of("call PXK_FileHeader " + file + ", , 'pic.'; return pic.width"), "640");
    // An omitted argument has no string pointer, but the codec receives an empty string; a null
    // would have been recorded as "(null)".
    EXPECT_EQ(fake_codec::state().last_options, "");
}

TEST_F(Handlers, ReaderFailures) {
    std::string file = q(existing("a.bmp"));
    struct Case {
        const char *what;
        std::string call;
        // A plain function pointer is enough because the lambdas capture nothing; they change only
        // the global codec state.
        void (*arrange)();
        const char *expected;
    } cases[] = {
        {"unknown extension", "PXK_FileHeader(" + file + ", '', 'h', 'png')", [] {},
         "ERROR: Invalid file type"},
        {"missing file", "PXK_FilePalette(" + q(path("none.bmp")) + ", '', 'h')", [] {},
         "ERROR: Cannot open file"},
        {"no type from name", "PXK_FileData(" + q(existing("a.zzz")) + ", '', 'h')", [] {},
         "ERROR: fake codec message"},
        {"header", "PXK_FileData(" + file + ", '', 'h')", [] { fake_codec::state().header_rc = 7; },
         "ERROR: fake codec message"},
        {"palette", "PXK_FilePalette(" + file + ", '', 'h')", [] { fake_codec::state().palette_rc = 7; },
         "ERROR: fake codec message"},
        {"data", "PXK_FileData(" + file + ", '', 'h')", [] { fake_codec::state().data_rc = 4; },
         "ERROR: fake codec message"},
        {"data beyond 32 bits", "PXK_FileData(" + file + ", '', 'h')",
         [] {
             // Rows of 120,000 bytes times 40,000 make 4.8 * 10^9 bytes, so the call has to be
             // refused from the header alone.
             fake_codec::state().header = {40000, 40000, 24, {}};
         },
         "ERROR: Image data too large"},
    };
    for (const Case &c : cases) {
        // The order matters: the reset removes the previous case's failure, then a small valid
        // header is set, and arrange comes last because it may replace that header.
        fake_codec::reset();
        fake_codec::state().header = {4, 2, 8, {}};
        c.arrange();
        // Nothing is set when reading fails.
        EXPECT_EQ(result_of("r = " + c.call + "\nreturn r '|' symbol('H') symbol('H.0') symbol('H.WIDTH')"),
                  std::string(c.expected) + " | LIT LIT LIT")
            << c.what;
    }
}

TEST_F(Handlers, FilePaletteEntries) {
    std::string file = q(existing("a.bmp"));
    // Above 8 bits an image has no palette, so the count is 0 and no entry is set.
    fake_codec::state().header = {2, 2, 24, {}};
    EXPECT_EQ(result_of("r = PXK_FilePalette(" + file + ", '', 'p')\nreturn r p.0 symbol('P.1.RED')"),
              "0 0 LIT");

    // Eight bits mean 2^8 = 256 entries, counted from 1: entries[0] is p.1 and entries[255] is
    // p.256, still zero here.
    fake_codec::state().header = {2, 2, 8, {}};
    fake_codec::state().palette.entries[0] = {1, 2, 3};
    fake_codec::state().palette.entries[1] = {255, 128, 0};
    EXPECT_EQ(result_of("r = PXK_FilePalette(" + file +
                        ", '', 'p.')\n"
                        "return r p.0 p.1.red p.1.green p.1.blue p.2.red p.2.green p.2.blue p.256.blue"),
              "0 256 1 2 3 255 128 0 0");

    // One bit gives 2 entries, so p.3 must not exist. A depth of 0 below follows the same rule and
    // gives 2^0 = 1.
    fake_codec::state().header = {2, 2, 1, {}};
    EXPECT_EQ(result_of("call PXK_FilePalette " + file + ", '', 'p'\nreturn p.0 symbol('P.3.RED')"), "2 LIT");
    fake_codec::state().header = {2, 2, 0, {}};
    EXPECT_EQ(result_of("call PXK_FilePalette " + file + ", '', 'p'\nreturn p.0"), "1");
}

TEST_F(Handlers, FileDataIsTheRawRows) {
    fake_codec::state().header = {5, 2, 8, {}};
    // Each row has 5 pixels and 3 bytes of padding. The padding is not zero, so the test shows
    // that it is passed on as it is, neither cleared nor left out.
    fake_codec::state().data = {0, 1, 2, 3, 4, 0xAA, 0xBB, 0, 9, 8, 7, 6, 5, 0, 0, 0xFF};
    EXPECT_EQ(result_of("r = PXK_FileData(" + q(existing("a.bmp")) + ", '', 'd')\nreturn r c2x(d)"),
              "0 0001020304AABB0009080706050000FF");
}

// ------------------------------------------------------------ writing

class FileWrite : public Handlers {
  protected:
    // A 3 x 2 image at 24 bits: rows of 12 bytes.
    std::string image_vars() const {
        // Three pixels at 24 bits are 9 bytes, padded to 12, so the 12-character text is one row
        // and two copies are exactly the 24 bytes the image needs.
        return "h.width = 3; h.height = 2; h.bpp = 24; p.0 = 0\n"
               "d = copies('123456789ABC', 2)\n";
    }
};

TEST_F(FileWrite, WritesWhatTheVariablesHold) {
    std::string out = path("out.tif");
    EXPECT_EQ(result_of(image_vars() + "return PXK_FileWrite(" + q(out) + ", 'level=9', 'h', 'p', 'd')"),
              "0");
    EXPECT_TRUE(fs::exists(out));
    const fake_codec::State &s = fake_codec::state();
    EXPECT_EQ(s.written_header.width, 3);
    EXPECT_EQ(s.written_header.height, 2);
    EXPECT_EQ(s.written_header.bpp, 24);
    EXPECT_EQ(std::string(s.written_data.begin(), s.written_data.end()), "123456789ABC123456789ABC");
    EXPECT_EQ(s.last_options, "level=9");
}

TEST_F(FileWrite, HeaderAndPaletteAsTheReadersLeaveThem) {
    std::string out = path("pal.bmp");
    // stem.0 of the header stem is never read; numbers take any "%i" form.
    EXPECT_EQ(result_of("h.0 = 'junk'; h.width = '0x4'; h.height = ' 02'; h.bpp = 8\n"
                        "p.0 = 2; p.1.red = 10; p.1.green = 20; p.1.blue = 30\n"
                        "p.2.red = 255; p.2.green = 0; p.2.blue = '0xff'\n"
                        "d = copies('00'x, 4) || copies('01'x, 4)\n"
                        "return PXK_FileWrite(" +
                        q(out) + ", '', 'h.', 'p', 'd')"),
              "0");
    // Entry p.1 of the stem lands in entries[0]. Only p.0 = 2 entries are read, and those after
    // them are zero.
    const fake_codec::State &s = fake_codec::state();
    EXPECT_EQ(s.written_header.width, 4);
    EXPECT_EQ(s.written_header.height, 2);
    EXPECT_EQ(s.written_palette.entries[0].red, 10);
    EXPECT_EQ(s.written_palette.entries[0].blue, 30);
    EXPECT_EQ(s.written_palette.entries[1].blue, 255);
    EXPECT_EQ(s.written_palette.entries[2].red, 0);
}

TEST_F(FileWrite, ShortDataIsPaddedWithZero) {
    EXPECT_EQ(result_of(image_vars() + "d = left(d, 23)\nreturn PXK_FileWrite(" + q(path("s.tif")) +
                        ", '', 'h', 'p', 'd')"),
              "0");
    // Rows of 12 bytes times 2. The last character, the C at index 23, was cut off, so index 22
    // keeps its B and index 23 must be zero.
    ASSERT_EQ(fake_codec::state().written_data.size(), 24u);
    EXPECT_EQ(fake_codec::state().written_data[22], 'B');
    EXPECT_EQ(fake_codec::state().written_data[23], 0);
}

TEST_F(FileWrite, RefusedVariablesCreateNoFile) {
    struct Case {
        // Clauses appended after image_vars(), so they override a valid image in one point. The
        // 16-bit case also shortens d: its rows are 6 bytes padded to 8, and 24 bytes would be
        // refused as too long before the depth was looked at.
        const char *change;
        const char *expected;
    } cases[] = {
        {"drop p.0", "SYNTAX 40"},
        {"p.0 = 257", "SYNTAX 40"},
        {"p.0 = 'many'", "SYNTAX 40"},
        {"p.0 = 1; p.1.red = 0; p.1.green = 256; p.1.blue = 0", "SYNTAX 40"},
        {"p.0 = 1; p.1.red = 0; p.1.green = -1; p.1.blue = 0", "SYNTAX 40"},
        {"p.0 = 1; p.1.red = 0; p.1.green = 0", "SYNTAX 40"},
        {"p.0 = -3", "0"},
        {"h.bpp = ''", "SYNTAX 40"},
        {"drop h.width", "SYNTAX 40"},
        {"h.height = 'two'", "SYNTAX 40"},
        {"h.width = '00000000000000000003'", "SYNTAX 40"}, // 20 characters
        {"h.width = '0000000000000000003'", "0"},          // 19 characters
        {"d = d || 'X'", "ERROR: Out of memory"},
        {"d = ''", "ERROR: Out of memory"},
        {"drop d", "ERROR: Out of memory"},
        {"h.width = 40000; h.height = 40000", "ERROR: Image data too large"},
        {"h.width = -3", "ERROR: Out of memory"},
        {"h.bpp = 16; d = left(d, 16)", "ERROR: Colour depth is not supported"},
    };
    for (const Case &c : cases) {
        fake_codec::reset();
        std::string out = path("refused.tif");
        EXPECT_EQ(
            result_of(image_vars() + c.change + "\nreturn PXK_FileWrite(" + q(out) + ", '', 'h', 'p', 'd')"),
            c.expected)
            << c.change;
        // "0" is the handler's success result, so the expected text also tells whether a file must
        // exist.
        bool written = std::string(c.expected) == "0";
        EXPECT_EQ(fs::exists(out), written) << c.change;
        if (!written) {
            // Variables are all read before the codec is touched.
            EXPECT_EQ(fake_codec::state().writes, 0) << c.change;
        }
        // All cases use the same name, so a file left by a successful one would make the next
        // refusal look as if it had created it.
        fs::remove(out);
    }
}

TEST_F(FileWrite, TypeDepthAndCodecFailures) {
    std::string vars = image_vars();
    struct Case {
        const char *what;
        std::string target;
        std::string extension;
        void (*arrange)();
        const char *expected;
    } cases[] = {
        {"unknown extension", path("a.tif"), ", 'png'", [] {}, "ERROR: Invalid file type"},
        {"no type from the name", path("a.zzz"), "", [] {}, "ERROR: fake codec message"},
        {"type query", path("a.tif"), "", [] { fake_codec::state().query_fail_index = 2; },
         "ERROR: fake codec message"},
        // The extension argument decides over the name.
        {"depth of the named type", path("a.tif"), ", 'jpg'",
         [] { fake_codec::state().types[1].flags = PXK_WRITE_8; }, "ERROR: Colour depth is not supported"},
        {"cannot create", path("no/such/dir/a.tif"), "", [] {}, "ERROR: Cannot create file"},
        {"codec fails writing", path("a.tif"), "", [] { fake_codec::state().write_rc = PXK_ERR_WRITE; },
         "ERROR: fake codec message"},
    };
    for (const Case &c : cases) {
        fake_codec::reset();
        // Runs after the reset, which would otherwise undo the arranged failure.
        c.arrange();
        EXPECT_EQ(result_of(vars + "return PXK_FileWrite(" + q(c.target) + ", '', 'h', 'p', 'd'" +
                            c.extension + ")"),
                  c.expected)
            << c.what;
        // In the write failure case the fake codec has already put bytes into the file, so this
        // passes only if the handler deletes the partial file.
        EXPECT_FALSE(fs::exists(c.target)) << c.what;
    }
}

TEST_F(FileWrite, OmittedArgumentsReadAsEmpty) {
    // No string pointer at all for the options and the extension.
    EXPECT_EQ(result_of(image_vars() + "return PXK_FileWrite(" + q(path("o.tif")) + ", , 'h', 'p', 'd')"),
              "0");
    EXPECT_EQ(fake_codec::state().last_options, "");
    // An omitted stem is the empty stem: its variables (".WIDTH") have no value.
    EXPECT_EQ(result_of(image_vars() + "return PXK_FileWrite(" + q(path("o.tif")) + ", , , 'p', 'd')"),
              "SYNTAX 40");
    // The fake codec finds no type for an empty name either, yet the answer is about the file: the
    // open is tried before the type is guessed.
    EXPECT_EQ(result_of("return PXK_FileHeader(, , 'h')"), "ERROR: Cannot open file");
}

// ------------------------------------------------------ out of memory

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In a child process whose address space is capped, a pixel buffer of
// 1.8 GB cannot be had: the handlers answer "ERROR: Out of memory", set
// nothing and create nothing.
TEST_F(Handlers, PixelBufferNotAllocated) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    }
    std::string file = existing("big.bmp");
    std::string out = path("big-out.bmp");
    // Rows of 90,000 bytes times 20,000 are 1.8 * 10^9 bytes, still below 2^31. The size check
    // lets that through, so it is the allocation that fails.
    fake_codec::state().header = {30000, 20000, 24, {}};
    // The statement runs in a child process, so the memory limit does not touch the other tests.
    // The child leaves through _Exit, without TearDown, and reports only through its exit code;
    // the text on stderr shows both answers when it fails.
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 1024L * 1024 * 1024; // far below the buffer, far above the rest
            setrlimit(RLIMIT_AS, &limit);
            std::string read = result_of("r = PXK_FileData(" + q(file) + ", '', 'd'); return r symbol('D')");
            std::string written =
                result_of("h.width = 30000; h.height = 20000; h.bpp = 24; p.0 = 0; d = 'x'\n"
                          "return PXK_FileWrite(" +
                          q(out) + ", '', 'h', 'p', 'd')");
            bool ok =
                read == "ERROR: Out of memory LIT" && written == "ERROR: Out of memory" && !fs::exists(out);
            std::fprintf(stderr, "%s|%s\n", read.c_str(), written.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------- outside a REXX program

// Called straight through the C ABI with no program running, the
// interpreter has no variable pool: every set fails, and so does every
// fetch.
class WithoutVariablePool : public Handlers {
  protected:
    // The arguments are taken by value because RXSTRING needs writable character pointers, and
    // argv points into these copies until the handler returns. An empty argument here has a
    // pointer and length 0, unlike an omitted one in a REXX call.
    std::string call(RexxFunctionHandler *handler, std::vector<std::string> args, APIRET expected_rc = 0) {
        std::vector<RXSTRING> argv(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            argv[i].strptr = args[i].data();
            argv[i].strlength = static_cast<ULONG>(args[i].size());
        }
        char buffer[256] = "untouched";
        // On entry the length tells the handler how much room the buffer has; on return it is the
        // length of the answer.
        RXSTRING result{sizeof buffer, buffer};
        APIRET rc = handler("name", static_cast<ULONG>(argv.size()), argv.data(), nullptr, &result);
        EXPECT_EQ(rc, expected_rc);
        // Reads through result.strptr and not buffer, since a handler may replace the pointer with
        // a block of its own, and takes the length from the result instead of looking for a zero.
        return std::string(result.strptr, result.strlength);
    }
};

TEST_F(WithoutVariablePool, EverySetReportsItsFailure) {
    const std::string file = existing("a.bmp");
    // A small valid image makes the reading itself succeed, so setting the variable is the only
    // step left that can fail.
    fake_codec::state().header = {2, 2, 8, {}};
    const std::string cannot_set = "ERROR: Cannot set REXX variable";
    EXPECT_EQ(call(PXK_TYPES, {"t"}), cannot_set);
    EXPECT_EQ(call(PXK_FILETYPE, {file, "ft"}), cannot_set);
    EXPECT_EQ(call(PXK_FILEHEADER, {file, "", "h"}), cannot_set);
    EXPECT_EQ(call(PXK_FILEPALETTE, {file, "", "p"}), cannot_set);
    EXPECT_EQ(call(PXK_FILEDATA, {file, "", "d"}), cannot_set);
    // The writer cannot read its variables: an incorrect call, no file.
    EXPECT_EQ(call(PXK_FILEWRITE, {path("w.bmp"), "", "h", "p", "d"}, 40), "ERROR");
    // The variables are read before the file is created, so a refused call leaves nothing on disk.
    EXPECT_FALSE(fs::exists(path("w.bmp")));
    // Functions without variables do not care.
    EXPECT_EQ(call(PXK_VERSIONREXX, {}), "1.11");
    EXPECT_EQ(call(PXK_ISBPPSUPPORTED, {"bmp", "8", "w"}), "1");
}

} // namespace
