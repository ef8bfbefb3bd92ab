/*
 * Decodes, validates and trims UTF-8 text. Decoding goes through utf8_sequence, whose 0 for empty
 * or malformed input makes validation fail and trimming stop. The ASCII scans test the high bit of
 * eight bytes at once, loading each word with memcpy so that the text may have any alignment.
 * Trimming returns a view into the caller's text, which must outlive it.
 */
#include "core/common/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace corvane {

size_t utf8_sequence(std::string_view text, char32_t& cp) {
  utf8proc_int32_t code = -1;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                              static_cast<utf8proc_ssize_t>(text.size()), &code);
  // An error is negative and empty input gives 0; either way `cp` is left as it was.
  if (n <= 0) return 0;
  cp = static_cast<char32_t>(code);
  return static_cast<size_t>(n);
}

namespace {

// Length of the White_Space code point ending at `end`, 0 if there is none.
size_t white_space_before(std::string_view s, size_t end) {
  size_t start = end;
  // Step back over at most three continuation bytes to the lead byte.
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  char32_t cp = 0;
  size_t len = utf8_sequence(s.substr(start), cp);
  // The decoded length must reach exactly to `end`: for "a" followed by a stray 0x80 the step back
  // lands on "a", which decodes to 1 byte, not 2, so nothing is trimmed.
  if (len == end - start && is_white_space(cp)) return len;
  return 0;
}

}  // namespace

bool is_ascii(std::string_view text) {
  // Every byte is ORed in and the high bits are tested once, after the loops; there is no early
  // exit.
  uint64_t seen = 0;
  size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    seen |= word;
  }
  for (; pos < text.size(); ++pos) seen |= static_cast<unsigned char>(text[pos]);
  return (seen & 0x8080808080808080ULL) == 0;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t word_at(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// How many bytes from `at` on are ASCII, counted in whole words of eight.
size_t ascii_words(std::string_view text, size_t at) {
  const char* p = text.data();
  size_t i = at;
  for (; i + 32 <= text.size(); i += 32)
    if (((word_at(p + i) | word_at(p + i + 8) | word_at(p + i + 16) | word_at(p + i + 24)) & kHighBits) != 0) break;
  for (; i + 8 <= text.size(); i += 8)
    if ((word_at(p + i) & kHighBits) != 0) break;
  return i - at;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  char32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    // Runs of ASCII, most of any file here, need no decoding.
    pos += ascii_words(text, pos);
    if (pos == text.size()) break;
    // Reached when fewer than eight bytes remain or the next eight hold a non-ASCII byte. Of ten
    // ASCII bytes, ascii_words skips eight and the last two pass here singly.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t len = utf8_sequence(text.substr(pos), cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  char32_t cp = 0;
  while (begin < text.size()) {
    size_t len = utf8_sequence(text.substr(begin), cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  // Text that is all white space already has `begin` at its end, so this loop does not run and the
  // result is empty.
  while (end > begin) {
    size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane
