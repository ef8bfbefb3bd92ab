// The JSON object add-client --json and show-client --json print for one
// client.
#pragma once

#include <optional>
#include <string_view>

#include "core/common/secret.h"

namespace corvane {

struct ClientJson {
  std::string_view peer_id;
  std::optional<std::string_view> ip_address;  // null when absent
  std::string_view client_config_path;
  const SecretString* export_payload = nullptr;  // null when absent
  std::optional<bool> created;                   // left out when absent
  std::optional<std::string_view> expires;       // left out when absent
};

// {"peer_id", "ip_address", "client_config_path", "export_payload"} and
// "created" and "expires" when given, in that order, laid out as list-clients --json lays
// out its objects (two-space indentation); no final line feed. The text
// carries the payload's private seed, so it is built without a copy that
// outlives it.
SecretString client_json(const ClientJson& client);

}  // namespace corvane
