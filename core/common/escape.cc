#include "core/common/escape.h"

namespace corvane {

namespace {

struct Rules {
  std::string_view by_name;  // written as a backslash and a letter (or the character itself)
  std::string_view by_code;  // printable characters written by code as well
  bool del;                  // DEL written by code
  std::string_view prefix;   // of a code: two hex digits follow
  const char* digits;
};

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

constexpr Rules rules_of(EscapeStyle style) {
  switch (style) {
    case EscapeStyle::Display: return {"\n\r\t", "", true, "\\u00", kUpper};
    case EscapeStyle::Toml: return {"\"\\", "", true, "\\u00", kUpper};
    case EscapeStyle::Message: return {"", "\"\\", true, "\\x", kLower};
    case EscapeStyle::Json: break;
  }
  return {"\"\\\b\f\n\r\t", "", false, "\\u00", kLower};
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

template <class Text>
void append_with(Text& out, std::string_view text, EscapeStyle style) {
  const Rules rules = rules_of(style);
  out.reserve(out.size() + text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (rules.by_name.find(c) != std::string_view::npos) {
      out += '\\';
      out += letter_of(c);
    } else if (byte < 0x20 || (byte == 0x7f && rules.del) || rules.by_code.find(c) != std::string_view::npos) {
      out += rules.prefix;
      out += rules.digits[byte >> 4];
      out += rules.digits[byte & 0x0f];
    } else {
      out += c;
    }
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeStyle style) { append_with(out, text, style); }

void append_escaped(SecretString& out, std::string_view text, EscapeStyle style) { append_with(out, text, style); }

}  // namespace corvane
