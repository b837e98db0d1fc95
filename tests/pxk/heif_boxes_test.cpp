// The HEIF box walk on files libheif's own tools write: each item's ispe
// and the coded size its decoder configuration declares (HEVC SPS, AV1
// sequence header), and the hand-made file whose SPS lies.
#include "heif_boxes.h"

#include "pxk_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace pxk_test;

namespace {

const pxk::HeifItem *coded_item(const std::vector<pxk::HeifItem> &items) {
    for (const pxk::HeifItem &item : items)
        if (item.coded_w != 0)
            return &item;
    return nullptr;
}

TEST(pxk_heif_boxes, CodedSizesOfFilesHeifEncWrites) {
    TempDir dir;
    struct {
        const char *size;
        const char *encoder;
        std::uint32_t w, h, block;
    } const table[] = {
        {"9x6", "heif-enc -q 50", 9, 6, 64},   {"100x37", "heif-enc -q 50", 100, 37, 64},
        {"9x6", "heif-enc -A -q 50", 9, 6, 128}, {"100x37", "heif-enc -A -q 50", 100, 37, 128},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.encoder) + " " + row.size);
        run(kMagick + " -size " + row.size + " gradient:red-blue -depth 8 PNG24:" + dir.path("in.png"));
        run(std::string(row.encoder) + " " + dir.path("in.png") + " -o " + dir.path("out.heif") + " >/dev/null");
        const std::vector<std::uint8_t> bytes = read_file(dir.path("out.heif"));
        const auto items = pxk::heif_items(pxk::Bytes(bytes));
        const pxk::HeifItem *item = coded_item(items);
        ASSERT_NE(item, nullptr);
        // heif-enc codes HEVC in whole 64-pixel blocks and states that in
        // the coded item's ispe (the picture is a grid or clap of it).
        EXPECT_GE(item->ispe_w, row.w);
        EXPECT_GE(item->ispe_h, row.h);
        EXPECT_EQ(item->block, row.block);
        EXPECT_GE(item->coded_w, item->ispe_w);
        EXPECT_GE(item->coded_h, item->ispe_h);
        EXPECT_LE(item->coded_w, (row.w + row.block - 1) / row.block * row.block);
        EXPECT_LE(item->coded_h, (row.h + row.block - 1) / row.block * row.block);
        EXPECT_TRUE(pxk::coded_size_fits(*item));
        EXPECT_FALSE(item->turned);
    }
    const std::vector<std::uint8_t> bomb = read_file(std::string(PXK_FIXTURES_DIR) + "/heif-sps-huge.heic");
    const auto items = pxk::heif_items(pxk::Bytes(bomb));
    const pxk::HeifItem *item = coded_item(items);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->coded_w, 32768u);
    EXPECT_EQ(item->coded_h, 24576u);
    EXPECT_EQ(item->ispe_w, 64u); // the coded item; the 9x6 picture is cut from it
    EXPECT_FALSE(pxk::coded_size_fits(*item));
}

} // namespace
