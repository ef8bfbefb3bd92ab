/*
 * Checks the two guards for text placed in generated TOML lines: escaping of quotes and
 * backslashes, and refusal of control characters.
 */
#include "core/server_config/toml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// A backslash followed by a quote must give four characters; escaping quotes first and backslashes
// in a second pass would give five.
TEST(EscapeTomlString, EscapesQuoteAndBackslashOnly) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"vpn.example.com", "vpn.example.com"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},
      {"caf\xc3\xa9 host", "caf\xc3\xa9 host"},  // UTF-8 and spaces pass unchanged
      {"'single'", "'single'"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_toml_string(c.in), c.want) << c.in;
}

TEST(RefuseControlCharacters, RefusesC0AndDelete) {
  for (int byte = 0; byte < 0x20; ++byte) {
    // Built by count, so byte 0 really sits mid-string instead of ending it.
    std::string text = "ho" + std::string(1, static_cast<char>(byte)) + "st";
    auto r = refuse_control_characters("Endpoint host", text);
    ASSERT_FALSE(r.has_value()) << byte;
    EXPECT_EQ(r.error().message, "Endpoint host must not contain control characters");
    EXPECT_TRUE(r.error().causes.empty());
  }
  EXPECT_FALSE(refuse_control_characters("Peer ID", "a\x7f").has_value());
}

TEST(RefuseControlCharacters, AcceptsPrintableAndNonAsciiText) {
  // U+0080 and U+009F pass: their bytes C2 80 and C2 9F are neither below 0x20 nor 0x7F.
  for (std::string text : {"", "203.0.113.5", "my host", "a\"b\\c", "\xe2\x80\x94", "\xc2\x80\xc2\x9f",
                           "\xf0\x9f\x94\x91"})
    EXPECT_TRUE(refuse_control_characters("Endpoint host", text).has_value()) << text;
}

}  // namespace
}  // namespace corvane
