/*
 * Converts bytes to lowercase hex text and back, and checks hex text without decoding it. Decoding
 * and the check share one digit lookup, so they accept the same characters; only decoding builds
 * error text, quoting the offending character from the input.
 */
#include "core/identity/hex.h"

#include <string>

namespace corvane {

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending character as it appears in the text: a whole UTF-8 sequence
// when it starts one, so the report never splits a character.
std::string char_at(std::string_view text, size_t pos) {
  auto lead = static_cast<uint8_t>(text[pos]);
  // A lead byte of 0xC3 gives 2 and 0xE3 gives 3, while a stray continuation byte such as 0xA9
  // falls through to 1.
  size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (pos + len > text.size()) len = 1;
  return std::string(text.substr(pos, len));
}

}  // namespace

Result<std::vector<uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit_value(text[i]);
    if (hi < 0) return fail("Invalid character '" + char_at(text, i) + "' at position " + std::to_string(i));
    // The even length checked above keeps i + 1 in range.
    int lo = digit_value(text[i + 1]);
    if (lo < 0)
      return fail("Invalid character '" + char_at(text, i + 1) + "' at position " + std::to_string(i + 1));
    // For "a5", hi is 10 and lo is 5, so the byte is 0xa0 | 0x05 = 0xa5.
    bytes.push_back(static_cast<uint8_t>((hi << 4) | lo));
  }
  return bytes;
}

bool is_hex_of_size(std::string_view text, size_t size) {
  if (text.size() != 2 * size) return false;
  for (char c : text)
    if (digit_value(c) < 0) return false;
  return true;
}

}  // namespace corvane
