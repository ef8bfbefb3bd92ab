#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/identity/identity.h"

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

// HOST[:PORT] as the endpoint of bootstrap is read: the host is the text
// before the first colon, unchecked; a port, when there is a colon, is
// everything after it. The port's error is "Invalid port number" caused by
// parse_port's.
struct HostPort {
  std::string host;
  std::optional<uint16_t> port;
};
Result<HostPort> parse_host_port(std::string_view text);

// A host must stand in a TOML string: "Endpoint host must not contain
// control characters".
Result<void> check_endpoint_host(std::string_view host);

// Splits HOST:PORT at the first colon and parses the port. Errors:
// "Invalid endpoint format. Expected HOST:PORT"; "Invalid port number" caused
// by "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type".
Result<Endpoint> parse_endpoint(std::string_view endpoint);

// A root identity as bootstrap makes one: derived from the mantra under
// fresh parameters, with 32 random bytes for the legacy key beside it.
struct RootKeys {
  IdentityKeys identity;
  Seed legacy_key;
};
Result<RootKeys> make_root_keys(std::string_view mantra);

// Existence check, endpoint, derivation, legacy key, render, atomic write.
Result<BootstrapResult> bootstrap_server(const std::string& config_path, std::string_view endpoint,
                                         std::string_view mantra, bool force,
                                         std::optional<uint16_t> public_port);

}  // namespace corvane
