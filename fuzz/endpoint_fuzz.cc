// HOST:PORT: the split is at the first colon, the host is the text before
// it, and the port follows the unsigned 16-bit rules, scanned left to right
// so that the first fault names the cause.
#include "core/server_config/bootstrap.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

// The cause a port text must fail with, or "" when it is a valid port.
std::string port_fault(std::string_view text, uint32_t& value) {
  if (text.empty()) return "cannot parse integer from empty string";
  if (text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return "invalid digit found in string";
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return "number too large to fit in target type";
  }
  return "";
}

}  // namespace

void fuzz_endpoint(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_endpoint(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    FUZZ_CHECK(!parsed && parsed.error() == Error("Invalid endpoint format. Expected HOST:PORT"), escaped(text));
    return;
  }
  uint32_t value = 0;
  const std::string fault = port_fault(text.substr(colon + 1), value);
  if (!fault.empty()) {
    FUZZ_CHECK(!parsed && parsed.error() == Error("Invalid port number", {fault}), escaped(text));
    return;
  }
  FUZZ_CHECK(parsed.has_value(), escaped(text));
  FUZZ_CHECK(parsed->host == text.substr(0, colon), escaped(text));
  FUZZ_CHECK(parsed->port == value, escaped(text));
}

}  // namespace corvane::fuzz
