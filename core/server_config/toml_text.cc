#include "core/server_config/toml_text.h"

#include "core/common/escape.h"

namespace corvane {

std::string escape_toml_string(std::string_view text) { return escaped(text, EscapeStyle::Toml); }

Result<void> refuse_control_characters(std::string_view what, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so testing single
    // bytes finds exactly U+0000-U+001F and U+007F.
    if (byte < 0x20 || byte == 0x7f)
      return fail(std::string(what) + " must not contain control characters");
  }
  return {};
}

std::optional<TextSpan> string_contents(std::string_view text, TextSpan value) {
  const std::string_view bytes = value.in(text);
  // The longer quotes first: a triple quote also begins with a single one.
  for (std::string_view q : {"\"\"\"", "'''", "\"", "'"})
    if (bytes.size() >= 2 * q.size() && bytes.starts_with(q) && bytes.ends_with(q))
      return TextSpan{value.begin + q.size(), value.end - q.size()};
  return std::nullopt;
}

}  // namespace corvane
