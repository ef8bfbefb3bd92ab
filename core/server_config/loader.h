#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/ipv4.h"
#include "core/server_config/toml_parser.h"

namespace corvane {

struct ServerConfig {
  std::string raw_text;
  Seed identity_seed;
  std::string public_addr;
  int64_t listen_port = 0;
  std::optional<int64_t> public_port;
  Ipv4 server_ip{10, 10, 0, 1};
  // The parsed document; `peers` points into it (null when absent).
  std::shared_ptr<const toml::table> document;
  const toml::node* peers = nullptr;
};

// Reads and validates server.toml; every check and message in a fixed order.
Result<ServerConfig> load_server_config(const std::string& config_path);

// The same checks on text already read (`config_path` names it in messages).
Result<ServerConfig> parse_server_config(const std::string& config_path, std::string text);

}  // namespace corvane
