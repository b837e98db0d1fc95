// PXK_Reflect, PXK_Rotate and PXK_PaletteDataTo24bpp called from REXX
// programs run in this process, so the real interpreter passes the
// arguments and holds the variables. Images are written in the programs as
// hex strings, one row of row_stride bytes after the other.
#include "handlers.h"
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

void register_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        RexxRegisterFunctionExe("PXK_Reflect", reinterpret_cast<RexxFunctionHandler *>(PXK_REFLECT));
        RexxRegisterFunctionExe("PXK_Rotate", reinterpret_cast<RexxFunctionHandler *>(PXK_ROTATE));
        RexxRegisterFunctionExe("PXK_PaletteDataTo24bpp",
                                reinterpret_cast<RexxFunctionHandler *>(PXK_PALETTEDATATO24BPP));
    });
}

// The program's result, or "SYNTAX <n>" when a call raised REXX error n
// (40: the handler refused the call).
std::string run(const std::string &program) {
    register_handlers();
    const std::string wrapped = "signal on syntax\n" + program + "\nsyntax: return 'SYNTAX' rc\n";
    const rexx_test::Outcome out = rexx_test::run(wrapped);
    EXPECT_EQ(0, out.start_rc) << program;
    return out.result;
}

// A 3 x 2 image at 8 bpp: rows [1 2 3] and [4 5 6], each padded to 4 bytes.
const std::string kThreeByTwo = "h.width = 3; h.height = 2; h.bpp = 8\n"
                                "d = x2c('01020300 04050600')\n";

// What a program ends with to show the image it holds.
const std::string kShow = "return r '|' h.width h.height h.bpp h.0 '|' c2x(d)\n";

TEST(TransformRotate, WholeTurnsAnswerAtOnceAndOddAnglesAreRefused) {
    struct Case {
        const char *angle;
        std::string want;
    };
    // Nothing exists: a whole turn must not even look at the variables.
    const Case cases[] = {
        {"0", "0 LIT LIT"},
        {"360", "0 LIT LIT"},
        {"-360", "0 LIT LIT"},
        {"720", "0 LIT LIT"},
        {"0x168", "0 LIT LIT"}, // 360 in hex
        {"45", "ERROR: Unsupported angle (must be multiple of 90) LIT LIT"},
        {"-1", "ERROR: Unsupported angle (must be multiple of 90) LIT LIT"},
        {"abc", "SYNTAX 40"},
        {"", "SYNTAX 40"},
        {"90", "SYNTAX 40"}, // a real turn reads the (missing) header stem
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, run(std::string("r = PXK_Rotate('") + c.angle +
                              "', 'NOPE', 'NODATA')\nreturn r symbol('NOPE.WIDTH') symbol('NODATA')"))
            << c.angle;
    }
}

TEST(TransformRotate, ThreeByTwoTurnsEveryWay) {
    struct Case {
        const char *angle;
        std::string want;
    };
    const Case cases[] = {
        {"90", "0 | 2 3 8 3 | 030600000205000001040000"},  {"180", "0 | 3 2 8 3 | 0605040003020100"},
        {"270", "0 | 2 3 8 3 | 040100000502000006030000"}, {"-90", "0 | 2 3 8 3 | 040100000502000006030000"},
        {"450", "0 | 2 3 8 3 | 030600000205000001040000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, run(kThreeByTwo + "r = PXK_Rotate('" + c.angle + "', 'h', 'd')\n" + kShow))
            << c.angle;
    }
}

TEST(TransformReflect, ModesAreCaseSensitivePrefixesTestedInOrder) {
    struct Case {
        const char *mode;
        std::string want;
    };
    const Case cases[] = {
        {"horizontal", "0 | 3 2 8 3 | 0302010006050400"},
        {"horizontally", "0 | 3 2 8 3 | 0302010006050400"},
        {"vertical", "0 | 3 2 8 3 | 0405060001020300"},
        {"verticaltranspose", "0 | 3 2 8 3 | 0405060001020300"},
        {"transpose", "0 | 2 3 8 3 | 010400000205000003060000"},
        // Refused before anything is read: the header stays without stem.0.
        {"Horizontal", "ERROR: Invalid algorithm | 3 2 8 H.0 | 0102030004050600"},
        {"horizonta", "ERROR: Invalid algorithm | 3 2 8 H.0 | 0102030004050600"},
        {"", "ERROR: Invalid algorithm | 3 2 8 H.0 | 0102030004050600"},
        {" vertical", "ERROR: Invalid algorithm | 3 2 8 H.0 | 0102030004050600"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, run(kThreeByTwo + "r = PXK_Reflect('" + c.mode + "', 'h', 'd')\n" + kShow))
            << c.mode;
    }
}

TEST(TransformReflect, PackedRowsAndTheResizedData) {
    // One 1 bpp row of 40 pixels (8 bytes) with pixels 0-7 and 32-39 set
    // becomes 40 rows of 4 bytes; rows 0-7 and 32-39 hold a set pixel.
    std::string forty_rows;
    for (int r = 0; r < 40; ++r) {
        forty_rows += (r < 8 || r >= 32) ? "80000000" : "00000000";
    }
    struct Case {
        std::string image, mode, want;
    };
    const Case cases[] = {
        // 1, 1, 0, 0, 0, 0, 0, 0, 0, 1 -> 1, 0, 0, 0, 0, 0, 0, 0, 1, 1
        {"h.width = 10; h.height = 1; h.bpp = 1; d = x2c('C0400000')", "horizontal",
         "0 | 10 1 1 3 | 80C00000"},
        // 1, 2, 3 -> 3, 2, 1
        {"h.width = 3; h.height = 1; h.bpp = 4; d = x2c('12300000')", "horizontal", "0 | 3 1 4 3 | 32100000"},
        {"h.width = 40; h.height = 1; h.bpp = 1; d = x2c('FF000000FF000000')", "transpose",
         "0 | 1 40 1 3 | " + forty_rows},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, run(c.image + "\nr = PXK_Reflect('" + c.mode + "', 'h', 'd')\n" + kShow))
            << c.image;
    }
}

TEST(TransformReflect, StemArgumentsWithOrWithoutPeriod) {
    EXPECT_EQ("0 | 2 3 8 3 | 010400000205000003060000",
              run(kThreeByTwo + "r = PXK_Reflect('transpose', 'h.', 'd')\n" + kShow));
    // A tail that names a variable of the caller is substituted.
    EXPECT_EQ("0 2 3",
              run("i = 7; img.7.width = 3; img.7.height = 2; img.7.bpp = 8; d = x2c('0102030004050600')\n"
                  "r = PXK_Reflect('transpose', 'img.i', 'd')\nreturn r img.7.width img.7.height"));
}

TEST(TransformFailures, CallsThatLeaveTheVariablesAlone) {
    struct Case {
        std::string setup, call, want;
    };
    const Case cases[] = {
        // Depths the workers do not handle, refused before the data is read.
        {"h.bpp = 16", "PXK_Reflect('vertical', 'h', 'd')", "ERROR: Colour depth is not supported"},
        {"h.bpp = 2", "PXK_Rotate(90, 'h', 'd')", "ERROR: Colour depth is not supported"},
        {"h.bpp = 0", "PXK_Reflect('horizontal', 'h', 'd')", "ERROR: Colour depth is not supported"},
        // Two negative dimensions would give a positive data size.
        {"h.width = -3; h.height = -2", "PXK_Rotate(180, 'h', 'd')", "ERROR: Invalid image size"},
        {"h.height = 0", "PXK_Reflect('vertical', 'h', 'd')", "ERROR: Invalid image size"},
        // Data one byte longer than the header says, or none.
        {"d = d || '00'x", "PXK_Reflect('horizontal', 'h', 'd')", "ERROR: Out of memory"},
        {"drop d", "PXK_Rotate(270, 'h', 'd')", "ERROR: Out of memory"},
        // 2^16 x 2^15 at 8 bpp: a data size beyond 32 bits.
        {"h.width = 65536; h.height = 32768", "PXK_Reflect('transpose', 'h', 'd')",
         "ERROR: Image data too large"},
        {"", "PXK_Reflect('flip', 'h', 'd')", "ERROR: Invalid algorithm"},
    };
    for (const Case &c : cases) {
        const std::string program =
            kThreeByTwo + c.setup + "\nd1 = symbol('d') value('d'); h1 = h.width h.height h.bpp\n" +
            "r = " + c.call + "\n" +
            "if d1 \\== symbol('d') value('d') | h1 \\== h.width h.height h.bpp then r = 'changed'\n"
            "return r '|' symbol('H.0')";
        EXPECT_EQ(c.want + " | LIT", run(program)) << c.setup << " " << c.call;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs `program` in this process with the address space capped at what it
// uses now plus `headroom` bytes, and exits 0 when the program returns "ok".
[[noreturn]] void run_with_memory_cap(const std::string &program, long headroom) {
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + static_cast<rlim_t>(headroom);
    const rlimit limit{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
        std::exit(3);
    }
    const std::string result = run(program);
    std::fprintf(stderr, "%s\n", result.c_str());
    std::exit(result == "ok" ? 0 : 1);
}

#endif

TEST(TransformFailures, OutOfMemoryLeavesTheVariablesAsTheyWere) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap allows";
#else
    // One 1 bpp row of 2^26 pixels is 8 MB; its transposition needs 2^26
    // rows of 4 bytes, 256 MB, which the cap of 96 MB more refuses.
    const std::string image = "h.width = 67108864; h.height = 1; h.bpp = 1; d = copies('A5'x, 8388608)\n";
    for (const char *call : {"PXK_Reflect('transpose', 'h', 'd')", "PXK_Rotate(90, 'h', 'd')"}) {
        const std::string program = image + "r = " + call +
                                    "\nif r == 'ERROR: Out of memory' & h.width h.height symbol('H.0') == "
                                    "'67108864 1 LIT' & d == copies('A5'x, 8388608) then return 'ok'\n"
                                    "return r h.width h.height length(d)";
        EXPECT_EXIT(run_with_memory_cap(program, 96L << 20), ::testing::ExitedWithCode(0), "") << call;
    }
#endif
}

// Wrong argument counts are the function table test's (handlers_test.cpp);
// these are the argument values that make a call incorrect.
TEST(TransformFailures, IncorrectCallsRaiseError40) {
    const char *calls[] = {
        "PXK_Rotate('ninety', 'h', 'd')",
        // A header stem with a missing value is the caller's fault.
        "PXK_Reflect('vertical', 'nohdr', 'd')",
    };
    for (const char *c : calls) {
        EXPECT_EQ("SYNTAX 40", run(kThreeByTwo + "r = " + c + "\nreturn r")) << c;
    }
}

// Palette images: entries 1..3 and 6 (REXX entries 2..4 and 7) are set.
const std::string kPalette = "p.0 = 7; do i = 1 to 7; p.i.red = 0; p.i.green = 0; p.i.blue = 0; end\n"
                             "p.2.red = 1; p.2.green = 2; p.2.blue = 3\n"
                             "p.3.red = 4; p.3.green = 5; p.3.blue = 6\n"
                             "p.4.red = 7; p.4.green = 8; p.4.blue = 9\n"
                             "p.7.red = 10; p.7.green = 20; p.7.blue = 30\n";

TEST(TransformPalette, IndicesBecomeBlueGreenRed) {
    struct Case {
        std::string image, want;
    };
    const Case cases[] = {
        // Index 5 (REXX entry 6) = red 10, green 20, blue 30 -> 30 20 10.
        {"h.width = 1; h.height = 1; h.bpp = 8; d = x2c('06000000')", "0 | 1 1 24 3 | 1E140A00"},
        // 1, 2, 3 at 4 bpp: 9 bytes of colour and 3 of padding.
        {"h.width = 3; h.height = 1; h.bpp = 4; d = x2c('12300000')",
         "0 | 3 1 24 3 | 030201060504090807000000"},
        // 1 bpp: entries 0 and 1; entry 0 (REXX 1) is black.
        {"h.width = 2; h.height = 2; h.bpp = 1; d = x2c('40000000 80000000')",
         "0 | 2 2 24 3 | 0000000302010000 0302010000000000"},
        // An index past the entries the stem supplies is black too.
        {"h.width = 1; h.height = 1; h.bpp = 8; d = x2c('FF000000')", "0 | 1 1 24 3 | 00000000"},
    };
    for (const Case &c : cases) {
        std::string want = c.want;
        std::erase(want, ' ');
        std::string got = run(kPalette + c.image + "\nr = PXK_PaletteDataTo24bpp('h', 'p', 'd')\n" + kShow);
        std::erase(got, ' ');
        EXPECT_EQ(want, got) << c.image;
    }
    // The palette stem keeps its entries.
    EXPECT_EQ("0 24 7 10 20 30", run(kPalette + "h.width = 1; h.height = 1; h.bpp = 8; d = x2c('06000000')\n"
                                                "r = PXK_PaletteDataTo24bpp('h', 'p', 'd')\n"
                                                "return r h.bpp p.0 p.7.red p.7.green p.7.blue"));
}

TEST(TransformPalette, TrueColourPassesAndOtherDepthsAreRefusedFirst) {
    const std::string rgb =
        "h.width = 2; h.height = 1; h.bpp = 24; d = x2c('0102030405060708'); h.0 = 'old'\n";
    EXPECT_EQ("0 | 2 1 24 3 | 0102030405060708",
              run(kPalette + rgb + "r = PXK_PaletteDataTo24bpp('h', 'p', 'd')\n" + kShow));
    // The palette stem must be readable even though 24 bpp data needs none.
    EXPECT_EQ("SYNTAX 40", run(rgb + "r = PXK_PaletteDataTo24bpp('h', 'nopal', 'd')\nreturn r"));
    // Other depths: refused before the palette stem and the data are read.
    for (const char *bpp : {"32", "16", "48", "2"}) {
        EXPECT_EQ("ERROR: Colour depth is not supported",
                  run(std::string("h.width = 2; h.height = 1; h.bpp = ") + bpp +
                      "\nreturn PXK_PaletteDataTo24bpp('h', 'nopal', 'nodata')"))
            << bpp;
    }
    // Broken data leaves header and data as they were.
    EXPECT_EQ("ERROR: Out of memory | 8 LIT",
              run(kPalette + "h.width = 1; h.height = 1; h.bpp = 8; d = x2c('0600000000')\n"
                             "r = PXK_PaletteDataTo24bpp('h', 'p', 'd')\nreturn r '|' h.bpp symbol('H.0')"));
}

} // namespace
