// PXK_ScaleAlgorithms, PXK_ScaleIsSupported and PXK_Scale through the real
// interpreter: argument rules, result texts, and a few worked examples with
// the image in REXX variables.
#include "binding_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pxk_test::result_of;

// An 8 bpp image with the identity grey palette, four rows of `row` (hex).
std::string grey_image(int width, const std::string &row_hex) {
    return "h.width = " + std::to_string(width) +
           "; h.height = 4; h.bpp = 8\n"
           "p.0 = 256; do i = 1 to 256; p.i.red = i - 1; p.i.green = i - 1; p.i.blue = i - 1; end\n"
           "d = copies('" +
           row_hex + "'x, 4)\n";
}

// A 4 bpp image of one row with a palette of 16 entries, grey or not.
std::string nibble_image(int width, const std::string &row_hex, bool grey) {
    return "h.width = " + std::to_string(width) +
           "; h.height = 1; h.bpp = 4\n"
           "p.0 = 16; do i = 1 to 16; p.i.red = 17 * (i - 1); p.i.green = p.i.red; p.i.blue = p.i.red; "
           "end\n" +
           (grey ? "" : "p.3.green = 0\n") + "d = '" + row_hex + "'x\n";
}

TEST(ScaleAlgorithms, StemWithAndWithoutPeriod) {
    for (const char *stem : {"'A'", "'A.'"}) {
        const std::string program = std::string("r = PXK_ScaleAlgorithms(") + stem +
                                    ")\n"
                                    "t = r a.0\n"
                                    "do i = 1 to a.0; t = t a.i.algorithm; end\n"
                                    "return t";
        EXPECT_EQ(result_of(program), "0 7 simple nearestneighbor bilinear bell bspline mitchell lanczos")
            << stem;
    }
}

TEST(ScaleIsSupported, Answers) {
    struct Case {
        const char *setup;
        const char *call;
        const char *expected;
    };
    const char *grey =
        "p.0 = 2; p.1.red = 0; p.1.green = 0; p.1.blue = 0; p.2.red = 9; p.2.green = 9; p.2.blue = 9";
    const char *colour =
        "p.0 = 2; p.1.red = 0; p.1.green = 0; p.1.blue = 0; p.2.red = 9; p.2.green = 8; p.2.blue = 9";
    const Case cases[] = {
        {grey, "PXK_ScaleIsSupported('bilinear', 1, 'p')", "1"},
        {colour, "PXK_ScaleIsSupported('bilinear', 1, 'p')", "0"},
        {colour, "PXK_ScaleIsSupported('simple', 4, 'p')", "1"},
        {colour, "PXK_ScaleIsSupported('lanczos', 4, 'p')", "0"},
        {colour, "PXK_ScaleIsSupported('lanczos', 24, 'p')", "1"},
        {"p.0 = 0", "PXK_ScaleIsSupported('mitchell', '0x40', 'p')", "1"},
        {"p.0 = 0", "PXK_ScaleIsSupported('Bilinear', 24, 'p')", "0"},
        {"p.0 = 0", "PXK_ScaleIsSupported('bilinear', 16, 'p')", "0"},
        {"p.0 = 0", "PXK_ScaleIsSupported('bilinear', 'x', 'p')", "SYNTAX 40"},
        {"drop p.", "PXK_ScaleIsSupported('bilinear', 24, 'p')", "SYNTAX 40"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(result_of(std::string(c.setup) + "\nreturn " + c.call), c.expected) << c.call;
    }
}

TEST(Scale, RefusalsLeaveTheVariablesAlone) {
    struct Case {
        std::string setup;
        std::string call;
        std::string expected;
    };
    const std::string image = grey_image(4, "0064C832");
    const std::string after = " || '/' || h.width h.bpp p.0 c2x(d)";
    const std::string unchanged = "/4 8 256 0064C8320064C8320064C8320064C832";
    const Case cases[] = {
        // The size is checked before the header is read: no header stem at all.
        {"s.width = 0; s.height = 5", "PXK_Scale('bilinear', 'nohdr', 'p', 'd', 's')",
         "ERROR: Variable is out of range"},
        {"s.width = 5; s.height = 10001", "PXK_Scale('bilinear', 'nohdr', 'p', 'd', 's')",
         "ERROR: Variable is out of range"},
        {image + "s.width = 2; s.height = 4", "PXK_Scale('Bilinear', 'h', 'p', 'd', 's')" + after,
         "ERROR: Invalid algorithm" + unchanged},
        {image + "s.width = 2; s.height = 4; h.bpp = 16", "PXK_Scale('bilinear', 'h', 'p', 'd', 's')",
         "ERROR: Colour depth is not supported"},
        {nibble_image(3, "123000", false) + "s.width = 7; s.height = 1",
         "PXK_Scale('bilinear', 'h', 'p', 'd', 's') || '/' || h.width h.bpp p.0 c2x(d)",
         "ERROR: Colour depth is not supported/3 4 16 123000"},
        {"s.width = 2", "PXK_Scale('bilinear', 'h', 'p', 'd', 's')", "SYNTAX 40"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(result_of(c.setup + "\nreturn " + c.call), c.expected) << c.call;
    }
}

TEST(Scale, WorkedExamplesInVariables) {
    struct Case {
        std::string setup;
        std::string call;
        std::string expected;
    };
    const std::string show = " || '/' || h.width h.height h.bpp p.0 c2x(d)";
    const Case cases[] = {
        // Box shrink of 0, 100, 200, 50 averages pairs: 50, 150 (rows padded to 4 bytes with zeros).
        {grey_image(4, "0064C832") + "s.width = 2; s.height = 4",
         "PXK_Scale('nearestneighbor', 'h', 'p', 'd', 's')", "0/2 4 8 256 32960000329600003296000032960000"},
        // Simple from 3 to 7 columns takes 0,0,0,1,1,2,2; 4 bpp keeps its
        // depth and 16-entry palette, and the odd last nibble is 0.
        {nibble_image(3, "123000", false) + "s.width = 7; s.height = 1",
         "PXK_Scale('simple', 'h', 'p', 'd', 's')", "0/7 1 4 16 11122330"},
        // A filter on 4 bpp grey gives 8 bpp with a 256-entry palette:
        // bilinear from levels 17, 34, 51 (indices 1, 2, 3) to 6 columns.
        {nibble_image(3, "123000", true) + "s.width = 6; s.height = 1",
         "PXK_Scale('bilinear', 'h', 'p', 'd', 's')", "0/6 1 8 256 1119222A33330000"},
        // A colour image gets an empty palette stem.
        {"h.width = 1; h.height = 1; h.bpp = 24; p.0 = 0; d = '0A141E00'x; s.width = 2; s.height = 1",
         "PXK_Scale('bilinear', 'h', 'p', 'd', 's')", "0/2 1 24 0 0A141E0A141E0000"},
        // Simple keeps the depth: at 1 bpp the two entries come back as
        // they were (bits 1, 0, 1 to five columns 0, 0, 1, 1, 2).
        {"h.width = 3; h.height = 1; h.bpp = 1; p.0 = 2; p.1.red = 10; p.1.green = 20; p.1.blue = 30\n"
         "p.2.red = 1; p.2.green = 2; p.2.blue = 3; d = 'A0000000'x; s.width = 5; s.height = 1",
         "PXK_Scale('simple', 'h', 'p', 'd', 's') p.1.red p.1.green p.1.blue p.2.red p.2.green p.2.blue",
         "0 10 20 30 1 2 3/5 1 1 2 C8000000"},
        // At 48 and 64 bpp the values are copied whole (three and four
        // 16-bit channels) and the palette stem gets no entries.
        {"h.width = 2; h.height = 1; h.bpp = 48; p.0 = 0; d = '010002000300040005000600'x\n"
         "s.width = 3; s.height = 2",
         "PXK_Scale('simple', 'h', 'p', 'd', 's')",
         "0/3 2 48 0 010002000300010002000300040005000600000001000200030001000200030004000500060000"
         "00"},
        {"h.width = 2; h.height = 1; h.bpp = 64; p.0 = 0; d = '01020304050607081112131415161718'x\n"
         "s.width = 1; s.height = 1",
         "PXK_Scale('simple', 'h', 'p', 'd', 's')", "0/1 1 64 0 0102030405060708"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(result_of(c.setup + "\nreturn " + c.call + show), c.expected) << c.call;
    }
    // The grey palette after a filter lists exactly the levels present.
    const std::string palette =
        result_of(grey_image(4, "0064C832") +
                  "s.width = 2; s.height = 4\n"
                  "call PXK_Scale 'nearestneighbor', 'h', 'p', 'd', 's'\n"
                  "t = ''; do i = 1 to p.0; if p.i.red > 0 then t = t (i - 1) || ':' || p.i.red; end\n"
                  "return t");
    EXPECT_EQ(palette, " 50:50 150:150");
}

TEST(Scale, LargestTargetIsAccepted) {
    EXPECT_EQ(
        result_of("h.width = 2; h.height = 2; h.bpp = 1; p.0 = 2\n"
                  "p.1.red = 0; p.1.green = 0; p.1.blue = 0; p.2.red = 255; p.2.green = 255; p.2.blue = 255\n"
                  "d = '80000000'x || '40000000'x; s.width = 10000; s.height = 10000\n"
                  "r = PXK_Scale('simple', 'h', 'p', 'd', 's')\n"
                  "return r h.width h.height length(d) c2x(left(d, 2))"),
        "0 10000 10000 12520000 FFFF");
}

} // namespace
