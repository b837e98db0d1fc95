// Every type writes every depth it claims, and reads the file back to the
// same pixels (close ones for the lossy writers).
#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace pxk_test;

namespace {

const int kDepths[] = {1, 4, 8, 24, 32, 48, 64};
const unsigned kWriteBits[] = {PXK_WRITE_1,  PXK_WRITE_4,  PXK_WRITE_8, PXK_WRITE_24,
                               PXK_WRITE_32, PXK_WRITE_48, PXK_WRITE_64};

struct TypeCase {
    int index;
    FileTypeInfo info;
};

std::vector<TypeCase> all_types() {
    std::vector<TypeCase> out;
    int n = 0;
    Pxk_query_n_filetypes(&n);
    for (int i = 0; i < n; ++i) {
        FileTypeInfo info{};
        Pxk_query_filetype(i, &info);
        out.push_back({i, info});
    }
    return out;
}

// Types with a lossless mode are round-tripped in it. HEIF and AVIF code
// deep pictures with 10 and 12 bits a channel, so 16-bit samples come back
// within one 8-bit unit.
struct LosslessMode {
    const char *shortname;
    const char *options;
    int deep_tolerance;
};
const LosslessMode kLosslessModes[] = {
    {"HEIF", "lossless=yes", 1},
    {"AVIF", "lossless=yes", 1},
    {"JXL", "lossless=yes", 0},
};

const LosslessMode *lossless_mode(const char *shortname) {
    for (const LosslessMode &m : kLosslessModes)
        if (std::strcmp(m.shortname, shortname) == 0)
            return &m;
    return nullptr;
}

class pxk_roundtrip : public ::testing::TestWithParam<TypeCase> {};

TEST_P(pxk_roundtrip, EveryWrittenDepthReadsBack) {
    const TypeCase &tc = GetParam();
    TempDir dir;
    const std::string ext =
        std::string(tc.info.extensions).substr(0, std::string(tc.info.extensions).find(' '));
    const bool lossy =
        std::strcmp(tc.info.shortname, "JPEG") == 0 || std::strcmp(tc.info.shortname, "WEBP") == 0;
    int written = 0;
    for (std::size_t d = 0; d < std::size(kDepths); ++d) {
        if ((tc.info.flags & kWriteBits[d]) == 0)
            continue;
        const int bpp = kDepths[d];
        // Odd sizes so that rows need padding; lossy writers get a smooth grey
        // picture at 8 bpp, the only kind they can keep close.
        for (const bool grey : {false, true}) {
            if (bpp > 8 && grey)
                continue;
            Picture src = synthetic(37, 23, bpp, grey || bpp == 1);
            if (lossy && bpp == 8) {
                if (!grey)
                    continue;
                for (int y = 0; y < 23; ++y)
                    for (int x = 0; x < 37; ++x)
                        src.data[static_cast<std::size_t>(y * pxk_row_stride(37, 8) + x)] =
                            static_cast<std::uint8_t>(x * 6 + y);
            }
            SCOPED_TRACE(std::string(tc.info.shortname) + " bpp " + std::to_string(bpp) +
                         (grey ? " grey" : ""));
            const std::string path = dir.path("rt." + ext);
            const LosslessMode *mode = lossless_mode(tc.info.shortname);
            ASSERT_EQ(encode(path, src, mode != nullptr ? mode->options : "", tc.index), 0);
            const Picture back = decode(path, "", tc.index);
            ASSERT_EQ(back.rc, 0) << Pxk_err(back.rc);
            EXPECT_EQ(back.width(), 37);
            EXPECT_EQ(back.height(), 23);
            const int diff = max_difference(canonical(back), canonical(src));
            if (lossy) {
                EXPECT_LE(diff, 16);
            } else {
                EXPECT_LE(diff, mode != nullptr && bpp >= 48 ? mode->deep_tolerance : 0);
                // Colour pictures keep their depth; palette ones may only widen
                // where the type has no palette (PNM, PAM and JPEG XL colour at
                // 8 bpp).
                const bool widens = std::strcmp(tc.info.shortname, "PNM") == 0 ||
                                    std::strcmp(tc.info.shortname, "PAM") == 0 ||
                                    std::strcmp(tc.info.shortname, "JXL") == 0;
                if (!(widens && bpp == 8 && !grey)) {
                    EXPECT_EQ(back.bpp(), bpp);
                }
            }
            ++written;
        }
    }
    EXPECT_GT(written, 0);
}

INSTANTIATE_TEST_SUITE_P(pxk, pxk_roundtrip, ::testing::ValuesIn(all_types()),
                         [](const auto &p) { return std::string(p.param.info.shortname); });

} // namespace
