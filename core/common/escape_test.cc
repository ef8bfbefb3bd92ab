#include "core/common/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(Escape, EachStyleWritesItsOwnForms) {
  // One input holding every kind of byte a style treats apart.
  const std::string in = std::string("a\"b\\c\n\r\t\b\f", 10) + std::string(1, '\0') + "\x01\x1b\x1f\x7f \xC3\xA9~";
  const struct {
    EscapeStyle style;
    std::string out;
  } cases[] = {
      {EscapeStyle::Display, "a\"b\\c\\n\\r\\t\\u0008\\u000C\\u0000\\u0001\\u001B\\u001F\\u007F \xC3\xA9~"},
      {EscapeStyle::Toml, "a\\\"b\\\\c\\u000A\\u000D\\u0009\\u0008\\u000C\\u0000\\u0001\\u001B\\u001F\\u007F \xC3\xA9~"},
      {EscapeStyle::Message, "a\\x22b\\x5cc\\x0a\\x0d\\x09\\x08\\x0c\\x00\\x01\\x1b\\x1f\\x7f \xC3\xA9~"},
      {EscapeStyle::Json, "a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0000\\u0001\\u001b\\u001f\x7f \xC3\xA9~"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(in, c.style), c.out) << static_cast<int>(c.style);
}

TEST(Escape, PlainTextPassesAndOutputIsAppended) {
  for (EscapeStyle style : {EscapeStyle::Display, EscapeStyle::Toml, EscapeStyle::Message, EscapeStyle::Json}) {
    EXPECT_EQ(escaped("", style), "");
    EXPECT_EQ(escaped("vpn.example.com:8443 \xE2\x80\x94 \xF0\x9F\x94\x91", style),
              "vpn.example.com:8443 \xE2\x80\x94 \xF0\x9F\x94\x91");
    std::string out = "kept";
    append_escaped(out, "\x01", style);
    EXPECT_TRUE(out.starts_with("kept\\") && out.size() > 5) << out;
  }
}

TEST(Escape, JsonStringIsQuoted) {
  std::string out = "{";
  append_json_string(out, "say \"hi\"\n");
  EXPECT_EQ(out, "{\"say \\\"hi\\\"\\n\"");
}

}  // namespace
}  // namespace corvane
