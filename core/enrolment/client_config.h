#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/secret.h"

namespace corvane {

struct ClientConfig {
  std::string peer_id;
  SecretString identity_key;
  std::string server_public_key;
  std::string server_endpoint;
  bool tls = false;
};

// public_addr, a colon, public_port when present or listen_port.
std::string format_server_endpoint(std::string_view public_addr, int64_t listen_port,
                                   std::optional<int64_t> public_port);

// The client file's text; TOML string values escaped for a quote/backslash.
SecretString render_client_config(const ClientConfig& config);

}  // namespace corvane
