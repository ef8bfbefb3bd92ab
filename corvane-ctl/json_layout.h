// The JSON answers of `status` and `peers`: parsed whole, printed in a
// fixed layout whatever the server's own.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace corvane {

// Containers nested deeper than this are refused, so neither the parser
// nor the printer can run out of stack.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value, white space around it allowed; a later duplicate key
// replaces the earlier one. The error is the parser's description.
Result<nlohmann::json> parse_json_value(std::string_view text);

// Two-space indentation, object members in ascending byte order of their
// keys, "{}" and "[]" when empty; no final line feed.
std::string json_layout(const nlohmann::json& value);

}  // namespace corvane
