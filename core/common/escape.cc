#include "core/common/escape.h"

namespace corvane {

namespace {

struct Rules {
  std::string_view by_name;  // written as a backslash and a letter (or the character itself)
  std::string_view by_code;  // printable characters written by code as well
  bool del;                  // DEL written by code
  std::string_view prefix;   // of a code: two hex digits follow
  const char* digits;
  // C1 controls and bidirectional overrides and isolates written by code: as
  // \u and four digits of the character, or else each byte by `prefix`.
  bool terminal;
  bool code_points;
};

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

constexpr Rules rules_of(EscapeStyle style) {
  switch (style) {
    case EscapeStyle::Display: return {"\n\r\t", "", true, "\\u00", kUpper, true, true};
    case EscapeStyle::Toml: return {"\"\\", "", true, "\\u00", kUpper, false, false};
    case EscapeStyle::Message: return {"", "\"\\", true, "\\x", kLower, true, false};
    case EscapeStyle::Json: break;
  }
  return {"\"\\\b\f\n\r\t", "", false, "\\u00", kLower, false, false};
}

char letter_of(char c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return c;
  }
}

// The length of the UTF-8 sequence of U+0080-U+009F, U+202A-U+202E or
// U+2066-U+2069 that `rest` starts with, else 0. Their lead bytes are never
// continuation bytes, so a terminal decodes such a sequence wherever it
// stands; anything else, invalid bytes included, is not matched.
size_t terminal_control_length(std::string_view rest) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
  if (rest.size() >= 2 && at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
  if (rest.size() >= 3 && at(0) == 0xE2 &&
      ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) || (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9)))
    return 3;
  return 0;
}

// Two hex digits of `byte` after `prefix`.
template <class Text>
void append_code(Text& out, const Rules& rules, unsigned byte) {
  out += rules.prefix;
  out += rules.digits[byte >> 4];
  out += rules.digits[byte & 0x0f];
}

// The character `sequence` encodes, as \u and four hex digits.
template <class Text>
void append_code_point(Text& out, const Rules& rules, std::string_view sequence) {
  unsigned code_point = static_cast<unsigned char>(sequence[0]) & (sequence.size() == 2 ? 0x1fu : 0x0fu);
  for (char c : sequence.substr(1)) code_point = (code_point << 6) | (static_cast<unsigned char>(c) & 0x3fu);
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += rules.digits[(code_point >> shift) & 0x0f];
}

template <class Text>
void append_with(Text& out, std::string_view text, EscapeStyle style) {
  const Rules rules = rules_of(style);
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool maybe_control = rules.terminal && (lead == 0xC2 || lead == 0xE2);
    if (const size_t n = maybe_control ? terminal_control_length(text.substr(i)) : 0; n > 0) {
      const std::string_view sequence = text.substr(i, n);
      if (rules.code_points)
        append_code_point(out, rules, sequence);
      else
        for (char b : sequence) append_code(out, rules, static_cast<unsigned char>(b));
      i += n;
      continue;
    }
    const char c = text[i++];
    const auto byte = static_cast<unsigned char>(c);
    if (rules.by_name.find(c) != std::string_view::npos) {
      out += '\\';
      out += letter_of(c);
    } else if (byte < 0x20 || (byte == 0x7f && rules.del) || rules.by_code.find(c) != std::string_view::npos) {
      append_code(out, rules, byte);
    } else {
      out += c;
    }
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeStyle style) { append_with(out, text, style); }

void append_escaped(SecretString& out, std::string_view text, EscapeStyle style) { append_with(out, text, style); }

}  // namespace corvane
