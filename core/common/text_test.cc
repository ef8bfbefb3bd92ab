#include "core/common/text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8, AcceptsValidAndRejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x84"));
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(TrimWhiteSpace, RemovesExactlyTheWhiteSpaceSet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\n\r\v\fword \n", "word"},
      {"\r\n", ""},
      {"\xC2\xA0mantra\xE3\x80\x80", "mantra"},           // U+00A0, U+3000
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // U+200B stays
      {"\xEF\xBB\xBFkey", "\xEF\xBB\xBFkey"},             // U+FEFF stays
      {"\xC2\x85" "a b\xE2\x80\xA8", "a b"},               // U+0085, U+2028
      {"line1\nline2\n", "line1\nline2"},
      {"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80x", "x"},  // U+200A, U+202F, U+205F, U+1680
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
