// Checks that the in-process runner passes arguments, returns results and
// reports REXX errors, since every handler test relies on it.
#include "rexx_inproc.h"

#include <gtest/gtest.h>

namespace {

TEST(RexxInproc, ReturnsResultAndArguments) {
    auto out = rexx_test::run("parse arg a, b\nreturn a || '+' || b\n", {"x", "y z"});
    EXPECT_EQ(out.start_rc, 0);
    ASSERT_TRUE(out.has_result);
    EXPECT_EQ(out.result, "x+y z");
}

TEST(RexxInproc, NumericResultIsReturnCode) {
    auto out = rexx_test::run("return 7\n");
    EXPECT_EQ(out.start_rc, 0);
    EXPECT_EQ(out.return_code, 7);
    EXPECT_EQ(out.result, "7");
}

TEST(RexxInproc, SyntaxErrorIsReported) {
    auto out = rexx_test::run("x = (\n");
    EXPECT_NE(out.start_rc, 0);
}

TEST(RexxInproc, VariablesLiveForTheRun) {
    auto out = rexx_test::run("s.1 = 'a'; s.2 = 'b'; i = 2\nreturn s.i\n");
    EXPECT_EQ(out.result, "b");
}

} // namespace
