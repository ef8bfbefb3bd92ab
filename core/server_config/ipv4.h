// The strict dotted-quad IPv4 parser shared by the loader and enrolment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

using Ipv4 = std::array<uint8_t, 4>;

// Exactly four groups of 1-3 digits, each <= 255, no leading zero in a
// multi-digit group, nothing else; more than 15 characters is rejected.
std::optional<Ipv4> parse_ipv4(std::string_view text);

}  // namespace corvane
