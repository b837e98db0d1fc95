// What every file type of the codec table must come with besides its
// codec: a fuzz target that replays its corpus (tests/pxk/CMakeLists.txt)
// and a row of the file type table in docs/pxk.md naming the same
// extensions. A type added to filetypes.cpp without either fails here, as
// does a version that docs/pxk.md no longer states.
#include "pxk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string s) {
    for (char &c : s)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

class pxk_codec_table : public ::testing::Test {
  protected:
    void SetUp() override { Pxk_init(); }
    void TearDown() override { Pxk_deinit(); }
};

TEST_F(pxk_codec_table, EveryTypeHasAFuzzTargetAndADocsRow) {
    const std::string docs = text_of(PXK_DOCS_FILE);
    ASSERT_FALSE(docs.empty()) << PXK_DOCS_FILE;
    int count = 0;
    ASSERT_EQ(Pxk_query_n_filetypes(&count), PXK_OK);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        FileTypeInfo info{};
        ASSERT_EQ(Pxk_query_filetype(i, &info), PXK_OK) << i;
        const std::string name = info.shortname;
        const std::filesystem::path fuzzer = std::filesystem::path(PXK_FUZZ_DIR) / ("pxk_fuzz_" + lower(name));
        EXPECT_TRUE(std::filesystem::exists(fuzzer)) << name << ": no fuzz target " << fuzzer;
        // | NAME | extensions | reads | writes |
        const std::regex row("\\n\\| " + name + " \\| ([^|]*) \\|");
        std::smatch found;
        if (!std::regex_search(docs, found, row)) {
            ADD_FAILURE() << name << ": no row in the file type table of " << PXK_DOCS_FILE;
            continue;
        }
        EXPECT_EQ(found[1].str(), info.extensions) << name << ": the docs row names other extensions";
    }
}

TEST_F(pxk_codec_table, DocsStateTheLibraryVersion) {
    const std::string docs = text_of(PXK_DOCS_FILE);
    const int v = Pxk_version();
    std::ostringstream stated;
    stated << "`Pxk_version` answers " << v << " (" << v / 100 << '.' << (v % 100 < 10 ? "0" : "") << v % 100
           << ")";
    EXPECT_NE(docs.find(stated.str()), std::string::npos) << "docs/pxk.md does not say " << stated.str();
}

} // namespace
