// Plain reference forms of what the targets check, written independently of
// the code under test so that a shared mistake does not hide itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

// The code points of strict UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF); std::nullopt for anything else.
std::optional<std::vector<char32_t>> decode_utf8_strict(std::string_view text);

// The Unicode White_Space property, from its list.
bool reference_white_space(char32_t cp);

// Dotted quad by splitting at dots: four groups of 1-3 digits, no leading
// zero in a longer group, each at most 255.
std::optional<std::array<uint8_t, 4>> reference_ipv4(std::string_view text);

// URL-safe Base64 without padding; std::nullopt for any other character or
// an impossible length.
std::optional<std::string> decode_base64url(std::string_view text);

// Gunzips exactly one member that fills the whole input.
std::optional<std::string> gunzip_one_member(std::string_view bytes);

// Printable form of input bytes for failure messages.
std::string escaped(std::string_view bytes);

}  // namespace corvane::fuzz
