#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/ipv4.h"
#include "core/server_config/server_document.h"

namespace corvane {

struct ServerConfig {
  // The file exactly as read; the peers' spans index into it.
  SecretString raw_text;
  Seed identity_seed;
  std::string public_addr;
  int64_t listen_port = 0;
  std::optional<int64_t> public_port;
  Ipv4 server_ip{10, 10, 0, 1};
  // The top-level peers value, not validated: Absent, an array (its
  // elements in `peers`), or Mistyped (and `peers` empty).
  Found peers_found = Found::Absent;
  std::vector<PeerRecord> peers;
  // [kdf] as found; read_kdf_section judges it.
  KdfSection kdf;
};

// Reads and validates server.toml; every check and message in a fixed order.
Result<ServerConfig> load_server_config(const std::string& config_path);

// The same checks on text already read; no message names the file.
Result<ServerConfig> parse_server_config(SecretString text);

// The same checks on a document already parsed.
Result<ServerConfig> server_config_from(ServerDocument doc);

// Whether the document would load, without keeping what it decodes.
Result<void> check_server_document(const ServerDocument& doc);

}  // namespace corvane
