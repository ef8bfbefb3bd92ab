// Control characters written as escapes, so that text from a file or a
// server reaches a terminal, a generated file or a JSON document as one
// readable piece. One function, a style for each kind of output; every
// byte not named by the style passes unchanged. The terminal styles
// (Display, Message) also write the UTF-8 characters that steer a terminal
// or the direction of the text: the C1 controls U+0080-U+009F and the
// bidirectional overrides and isolates U+202A-U+202E and U+2066-U+2069.
// Bytes that are no UTF-8 pass unchanged in every style.
#pragma once

#include <string>
#include <string_view>

#include "core/common/secret.h"

namespace corvane {

enum class EscapeStyle {
  // A table cell or a line of a report: \n \r \t by name, other C0
  // characters and DEL as \u00XX, C1 and bidirectional controls as \uXXXX
  // (uppercase digits); quotes and backslashes as they are.
  Display,
  // The inside of a TOML basic string: \" \\, C0 characters and DEL as
  // \u00XX (uppercase digits).
  Toml,
  // A value quoted in a message: " \ C0 characters and DEL as \xnn, C1 and
  // bidirectional controls as \xnn for each of their UTF-8 bytes (lowercase
  // digits).
  Message,
  // The inside of a JSON string: \" \\ \b \f \n \r \t by name, other C0
  // characters as \u00xx (lowercase digits); DEL as it is.
  Json,
};

void append_escaped(std::string& out, std::string_view text, EscapeStyle style);
// The same into text that holds a secret, which wipes what it outgrows.
void append_escaped(SecretString& out, std::string_view text, EscapeStyle style);

inline std::string escaped(std::string_view text, EscapeStyle style) {
  std::string out;
  append_escaped(out, text, style);
  return out;
}

// `text` as a JSON string, quotes included. Fixed, so the same value always
// gives the same bytes.
inline void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, EscapeStyle::Json);
  out += '"';
}

}  // namespace corvane
