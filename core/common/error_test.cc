/*
 * Pins the report's exact text for no cause, one cause and several, including line breaks inside a
 * cause, and then the order in which wrapping stacks causes. Spaces and newlines count, since most
 * checks compare whole strings.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ErrorReport, MessageWithoutCauses) {
  EXPECT_EQ(format_error_report(Error("Mantra cannot be empty.")), "Error: Mantra cannot be empty.\n");
}

TEST(ErrorReport, SingleCauseIsIndentedByFour) {
  Error e("Failed to read mantra from m.txt", {"No such file or directory (os error 2)"});
  EXPECT_EQ(format_error_report(e),
            "Error: Failed to read mantra from m.txt\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedInFiveColumns) {
  Error e("top", {"middle", "bottom"});
  EXPECT_EQ(format_error_report(e), "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n");
}

TEST(ErrorReport, MultiLineCausesContinueUnderTheirText) {
  EXPECT_EQ(format_error_report(Error("top", {"line one\nline two"})),
            "Error: top\n\nCaused by:\n    line one\n    line two\n");
  // With several causes a continuation line is indented by seven, under the text after the number;
  // a lone cause uses four.
  EXPECT_EQ(format_error_report(Error("top", {"a\nb", "c"})),
            "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n");
}

TEST(ErrorReport, TenOrMoreCausesStayRightAligned) {
  // Eleven causes make 10 the last index, the first with two digits, which takes one space less in
  // front.
  Error e("top", std::vector<std::string>(11, "x"));
  std::string report = format_error_report(e);
  EXPECT_NE(report.find("\n    9: x\n   10: x\n"), std::string::npos);
}

TEST(Error, WrapPutsTheInnerChainUnderTheNewMessage) {
  Error inner("Invalid Argon2 parameters: time cost is too small");
  Error outer = Error::wrap("Identity key derivation failed", inner);
  EXPECT_EQ(outer.message, "Identity key derivation failed");
  EXPECT_EQ(outer.causes, std::vector<std::string>{"Invalid Argon2 parameters: time cost is too small"});
  // The inner error has a cause of its own here, which must follow its message.
  Error top = Error::wrap("top", Error("mid", {"low"}));
  EXPECT_EQ(top.causes, (std::vector<std::string>{"mid", "low"}));
}

}  // namespace
}  // namespace corvane
