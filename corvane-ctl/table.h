// The aligned tables of list-clients and history.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Terminal columns a text takes (wide characters two, combining marks none).
size_t display_width(std::string_view text);

// The rows (the heading first) as lines without a final line feed: each
// column as wide as its widest cell, two spaces between, and nothing padded
// after a row's last cell with text, so no line ends in white space.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace corvane
