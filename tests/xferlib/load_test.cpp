// Loading the built library the way a REXX program does (RxFuncAdd of
// FtpLoadFuncs from module "xferlib"), in this process, so the banner on
// standard output can be checked line by line.
#include "rexx_inproc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const char *const kLoad = "call RxFuncAdd 'FtpLoadFuncs', 'xferlib', 'FtpLoadFuncs'\n";

TEST(xferlib_load, BannerOnlyWithoutArgumentsAndLoadingTwiceSucceeds) {
    testing::internal::CaptureStdout();
    const auto first = rexx_test::run(std::string(kLoad) + "r = FtpLoadFuncs()\nreturn r ftperrno\n");
    const std::string banner = testing::internal::GetCapturedStdout();
    ASSERT_EQ(first.start_rc, 0);
    EXPECT_EQ(first.result, "0 0");

    const auto lines = lines_of(banner);
    ASSERT_EQ(lines.size(), 4u) << banner;
    EXPECT_NE(lines[0].find("xferlib"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("2.1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[3].find("FtpDropFuncs"), std::string::npos) << lines[3];

    // Loaded again, with an argument: every name is already there, and
    // nothing is printed.
    testing::internal::CaptureStdout();
    const auto second = rexx_test::run(std::string(kLoad) + "r = FtpLoadFuncs('quiet')\n"
                                                            "call FtpVersion 'v'\n"
                                                            "return r ftperrno v\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(second.result, "0 0 2.1");

    const auto dropped = rexx_test::run("call FtpDropFuncs\n"
                                        "return RxFuncQuery('FtpVersion') RxFuncQuery('FtpLoadFuncs')\n");
    EXPECT_EQ(dropped.result, "1 1");
}

} // namespace
