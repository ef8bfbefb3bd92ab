// The strict IPv4 parser: it accepts exactly what the reference accepts, and
// an accepted text is the canonical form of its four octets.
#include <fmt/format.h>

#include "core/server_config/ipv4.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

void fuzz_ipv4(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_ipv4(text);
  const auto expected = reference_ipv4(text);
  FUZZ_CHECK(parsed.has_value() == expected.has_value(), escaped(text));
  if (!parsed) return;
  FUZZ_CHECK(*parsed == *expected, escaped(text));
  const auto& o = *parsed;
  FUZZ_CHECK(fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]) == text, escaped(text));
}

}  // namespace corvane::fuzz
