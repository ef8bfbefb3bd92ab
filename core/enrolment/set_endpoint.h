// set-endpoint: where clients connect (public_addr, listen_port,
// public_port) edited in server.toml, every client file following.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/refresh_clients.h"
#include "core/server_config/server_document.h"

namespace corvane {

struct EndpointChange {
  // The new public_addr.
  std::string host;
  // The new listen_port, when the endpoint named one.
  std::optional<uint16_t> listen_port;
  enum class PublicPort : uint8_t { Keep, Set, Remove };
  PublicPort public_port = PublicPort::Keep;
  uint16_t public_port_value = 0;  // for Set
};

// The text with public_addr, listen_port and public_port as `change` says:
// a value that already is what it should be keeps its bytes, another one has
// its own bytes replaced where it stands, a missing public_port gets the line
// bootstrap writes right after public_addr's line, and a removed one loses
// its line. Refuses, naming `config_path`, what it cannot edit with
// certainty, and any result that does not load or reads differently in
// anything else.
Result<SecretString> set_endpoint_text(const std::string& config_path, const ServerDocument& doc,
                                       const EndpointChange& change);

// Under the directory lock: edits server.toml as set_endpoint_text does and
// commits it with every client file it makes stale (see edit_and_refresh).
struct EndpointResult {
  std::string endpoint;  // as the client files now carry it
  RefreshReport refresh;
  std::optional<std::string> unfinished;  // see ServerChange
};
Result<EndpointResult> set_endpoint(const std::string& config_path, const EndpointChange& change);

}  // namespace corvane
