/*
 * Reads an address in one pass from left to right: pos moves over four groups, with a dot required
 * before each but the first, and must finish at the end of the text.
 */
#include "core/server_config/ipv4.h"

namespace corvane {

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  // The longest valid form is "255.255.255.255"; anything longer is refused
  // before any digit is looked at.
  if (text.size() > 15) return std::nullopt;
  Ipv4 out{};
  size_t pos = 0;
  for (size_t group = 0; group < 4; ++group) {
    if (group > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    unsigned value = 0;
    // Stops after three digits, so value is at most 999. In "1234.1.1.1" the "4" is left over and
    // fails as a missing dot.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // A lone "0" is valid, "01" and "00" are not.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out[group] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace corvane
