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

// C1 controls and the bidirectional overrides and isolates would steer a
// terminal; the characters around them, and bytes that are no UTF-8, pass.
TEST(Escape, TerminalStylesWriteC1AndBidiControlsAsCodes) {
  const struct {
    std::string in;
    std::string display;
    std::string message;
  } cases[] = {
      {"\xC2\x80|\xC2\x85|\xC2\x9F", "\\u0080|\\u0085|\\u009F", "\\xc2\\x80|\\xc2\\x85|\\xc2\\x9f"},
      {"\xE2\x80\xAA|\xE2\x80\xAE|\xE2\x81\xA6|\xE2\x81\xA9", "\\u202A|\\u202E|\\u2066|\\u2069",
       "\\xe2\\x80\\xaa|\\xe2\\x80\\xae|\\xe2\\x81\\xa6|\\xe2\\x81\\xa9"},
      {"a\x1b\xE2\x80\xAE" "b\xC2\x85", "a\\u001B\\u202Eb\\u0085", "a\\x1b\\xe2\\x80\\xaeb\\xc2\\x85"},
      // Neighbours: U+00A0, U+00BF, U+2029, U+202F, U+2065, U+206A, U+00E9.
      {"\xC2\xA0\xC2\xBF\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC3\xA9",
       "\xC2\xA0\xC2\xBF\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC3\xA9",
       "\xC2\xA0\xC2\xBF\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC3\xA9"},
      // No UTF-8: a lone C1 byte, cut sequences; a stray lead byte before a
      // whole sequence leaves that sequence whole.
      {"\x85|\xC2|\xE2\x80|\xE2\xC2\x85", "\x85|\xC2|\xE2\x80|\xE2\\u0085", "\x85|\xC2|\xE2\x80|\xE2\\xc2\\x85"},
      {"x\xC2", "x\xC2", "x\xC2"},
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(c.in, EscapeStyle::Display), c.display);
    EXPECT_EQ(escaped(c.in, EscapeStyle::Message), c.message);
    // Machine-read styles keep every byte above 0x7F as it is.
    if (c.in.find('\x1b') != std::string::npos) continue;
    EXPECT_EQ(escaped(c.in, EscapeStyle::Toml), c.in);
    EXPECT_EQ(escaped(c.in, EscapeStyle::Json), c.in);
  }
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
