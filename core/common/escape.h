// Control characters written as escapes, so that text from a file or a
// server reaches a terminal, a generated file or a JSON document as one
// readable piece. One function, a style for each kind of output; every
// byte not named by the style (UTF-8 included) passes unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/common/secret.h"

namespace corvane {

enum class EscapeStyle {
  // A table cell: \n \r \t by name, other C0 characters and DEL as \u00XX
  // (uppercase digits); quotes and backslashes as they are.
  Display,
  // The inside of a TOML basic string: \" \\, C0 characters and DEL as
  // \u00XX (uppercase digits).
  Toml,
  // A value quoted in a message: " \ C0 characters and DEL as \xnn
  // (lowercase digits).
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
