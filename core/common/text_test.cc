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

// The edges of well-formedness: shortest forms only, no surrogates, nothing
// above U+10FFFF, no missing or stray continuation byte.
TEST(Utf8, SequenceLengthAndCodePointAtTheBoundaries) {
  struct Case {
    std::string in;
    size_t len;
    char32_t cp;
  } cases[] = {
      {"", 0, 0},
      {std::string(1, '\0'), 1, 0x00},
      {"\x7F", 1, 0x7F},
      {"ab", 1, 'a'},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xC1\xBF", 0, 0},  // overlong two-byte form
      {"\xC2", 0, 0},      // cut short
      {"\xC2\x41", 0, 0},  // not a continuation byte
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE0\x80\x80", 0, 0},  // overlong U+0000
      {"\xE0\x9F\xBF", 0, 0},  // overlong U+07FF
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xED\xA0\x80", 0, 0},  // surrogate
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x80\x80\x80", 0, 0},  // overlong U+0000
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xF0\x9F\x94", 0, 0},  // cut short
      {"\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xE2\x80\x94z", 3, 0x2014},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8_sequence(c.in, cp), c.len) << c.in;
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp) << c.in;
    }
  }
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"CharSet=ISO-8859-1", "charset=iso-8859-1"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of both ranges stay
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // bytes above 0x7F stay
      {std::string("\0\x7F\xFF", 3), std::string("\0\x7F\xFF", 3)},
  };
  for (const auto& c : cases) {
    std::string lowered;
    for (char ch : c.in) lowered += ascii_lower(ch);
    EXPECT_EQ(lowered, c.out) << c.in;
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The word-at-a-time check must see a high byte wherever it stands: in a
// whole word, in a block of four, in the tail, at either end.
TEST(Text, IsAsciiFindsAHighByteAnywhere) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii(std::string(17, 'a')));
  for (size_t length : {1u, 7u, 8u, 9u, 16u, 23u, 32u, 33u, 71u})
    for (size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(is_ascii(text)) << length << " " << at;
      EXPECT_FALSE(is_valid_utf8(text)) << length << " " << at;
      text[at] = '\x7f';
      EXPECT_TRUE(is_ascii(text)) << length << " " << at;
    }
  // A valid sequence across a word boundary is still decoded as one.
  EXPECT_TRUE(is_valid_utf8("abcdef\xC3\xA9gh\xE2\x80\x94" "0123456"));
  EXPECT_FALSE(is_valid_utf8("abcdefg\xC3"));
}

}  // namespace
}  // namespace corvane
