// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space code points from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Appends `text` as a JSON string: \" \\ \b \f \n \r \t by name, other
// characters below U+0020 as \u00xx (lowercase), everything else, DEL and
// non-ASCII included, unchanged. Fixed, so the same value always gives the
// same bytes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane
