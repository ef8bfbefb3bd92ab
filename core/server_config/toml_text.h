// Values inserted into generated TOML text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/server_config/toml_read.h"

namespace corvane {

// The inside of a TOML basic string: a double quote and a backslash escaped
// (and control characters, which refuse_control_characters keeps out of
// generated lines anyway).
std::string escape_toml_string(std::string_view text);

// Control characters (U+0000-U+001F, U+007F) cannot stand in a generated
// line; returns an error "{what} must not contain control characters" when
// `text` holds one.
Result<void> refuse_control_characters(std::string_view what, std::string_view text);

// The bytes between the quotes of the string value at `value` in `text`,
// whichever kind of quotes it has; none when `value` is not a string.
std::optional<TextSpan> string_contents(std::string_view text, TextSpan value);

}  // namespace corvane
