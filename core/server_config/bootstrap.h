#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace corvane {

struct BootstrapResult {
  std::string public_identity;
  std::string endpoint;
};

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};

// A port number as every command takes one: an optional "+", then decimal
// digits (leading zeros allowed), 0 to 65535. Errors: "cannot parse integer
// from empty string", "invalid digit found in string", "number too large to
// fit in target type".
Result<uint16_t> parse_port(std::string_view text);

// Splits HOST:PORT at the first colon and parses the port. Errors:
// "Invalid endpoint format. Expected HOST:PORT"; "Invalid port number" caused
// by "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type".
Result<Endpoint> parse_endpoint(std::string_view endpoint);

// Existence check, endpoint, derivation, legacy key, render, atomic write.
Result<BootstrapResult> bootstrap_server(const std::string& config_path, std::string_view endpoint,
                                         std::string_view mantra, bool force,
                                         std::optional<uint16_t> public_port);

}  // namespace corvane
