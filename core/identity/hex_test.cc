/*
 * Checks the hex routines against fixed tables and against each other: encoding must survive a
 * decode, refusals must carry the exact message, and the size check must agree with what decoding
 * yields. Each table row prints its input on failure, so the faulty case can be found.
 */
#include "core/identity/hex.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Hex, EncodesLowercaseHighNibbleFirst) {
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xf0, 0xff, 0x3c};
  EXPECT_EQ(to_hex(bytes), "000fa5f0ff3c");
  EXPECT_EQ(to_hex({}), "");
  // All 256 byte values put every digit in both the high and the low position, and the round trip
  // shows that none is confused with another.
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::string text = to_hex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(decode_hex(text).value(), all);
}

TEST(Hex, DecodesEitherCase) {
  const struct {
    std::string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", {}},
      {"00ff", {0x00, 0xff}},
      {"ABcd", {0xab, 0xcd}},
      {"DeadBEEF", {0xde, 0xad, 0xbe, 0xef}},
      {"09af", {0x09, 0xaf}},
  };
  for (const auto& c : cases) {
    auto r = decode_hex(c.text);
    // The assertion leaves the test here on failure, so *r below is read only when it holds a
    // value.
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

TEST(Hex, RefusalsNameTheFirstFault) {
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"abc", "Odd number of digits"},
      // The length is checked before the digits.
      {"g", "Odd number of digits"},
      {"xyz", "Odd number of digits"},
      {"g0", "Invalid character 'g' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"0011zz", "Invalid character 'z' at position 4"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0x00", "Invalid character 'x' at position 1"},
      {"\xC3\xA9" "00", "Invalid character '\xC3\xA9' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = decode_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), Error(c.reason)) << c.text;
  }
}

// The check says yes exactly where decoding gives that many bytes.
TEST(Hex, SizeCheckAgreesWithDecoding) {
  // 64 digits make 32 bytes; most cases below bend this key in one way.
  const std::string key(64, 'a');
  const struct {
    std::string text;
    size_t size;
    bool ok;
  } cases[] = {
      {key, 32, true},
      {"0123456789abcdefABCDEF" + std::string(42, '0'), 32, true},
      {key + "0", 32, false},   // odd
      {key + "00", 32, false},  // a byte too many
      {key.substr(2), 32, false},
      {key.substr(0, 63) + "g", 32, false},
      {key.substr(0, 62) + "Ã©", 32, false},
      {" " + key.substr(1), 32, false},
      {"", 0, true},
      {"0f", 1, true},
      {"0x", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hex_of_size(c.text, c.size), c.ok) << c.text;
    auto decoded = decode_hex(c.text);
    // The && keeps size() from being asked of a failed decode.
    EXPECT_EQ(decoded.has_value() && decoded->size() == c.size, c.ok) << c.text;
  }
}

}  // namespace
}  // namespace corvane
