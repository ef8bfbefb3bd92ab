// Lowercase hexadecimal text of keys, seeds and salts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace corvane {

// Two lowercase digits per byte, high nibble first.
std::string to_hex(std::span<const uint8_t> bytes);

// Decodes either case. Errors (no causes): "Odd number of digits" (checked
// first), then "Invalid character 'g' at position 0" for the first non-digit.
Result<std::vector<uint8_t>> decode_hex(std::string_view text);

// True when decode_hex would give exactly `size` bytes from `text`; nothing
// is decoded, so checking a secret leaves no copy of it.
bool is_hex_of_size(std::string_view text, size_t size);

}  // namespace corvane
