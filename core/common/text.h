// Small text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// Length of the well-formed UTF-8 sequence `text` starts with, its code
// point in `cp`; 0 when it starts with none (or is empty). Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed.
size_t utf8_sequence(std::string_view text, char32_t& cp);

bool is_valid_utf8(std::string_view text);

// Whether every byte is below 0x80 (checked eight bytes at a time).
bool is_ascii(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space code points from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// A-Z to a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the texts are equal but for the case of ASCII letters (hex
// digits written in either case).
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace corvane
