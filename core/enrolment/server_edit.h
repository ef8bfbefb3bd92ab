// set-endpoint and rotate-root: the endpoint or the root identity of
// server.toml edited in its text, every other byte kept, then every client
// file written anew for the server as it now is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/refresh_clients.h"
#include "core/server_config/bootstrap.h"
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
Result<SecretString> set_endpoint_text(const std::string& config_path, std::string_view text,
                                       const EndpointChange& change);

// The text with the root identity `root` in place of the old one: the
// identity_key and private_key values, every "# Public Identity ..." comment
// line and the [kdf] values (the section appended as bootstrap writes it
// when there is none). Refuses like set_endpoint_text.
Result<SecretString> rotate_root_text(const std::string& config_path, std::string_view text, const RootKeys& root);

// Under the directory lock: loads server.toml, edits it as set_endpoint_text
// does and commits it through ConfigChange with every client file it makes
// stale rewritten: the files are staged before server.toml is replaced, so
// a failure before changes nothing and a kill after leaves what the next
// writer completes.
struct EndpointResult {
  std::string endpoint;  // as the client files now carry it
  RefreshReport refresh;
  // server.toml was replaced, but a client file could not be: why (the next
  // writer completes it).
  std::optional<std::string> unfinished;
};
Result<EndpointResult> set_endpoint(const std::string& config_path, const EndpointChange& change);

// The same with rotate_root_text. The keys are made by the caller, before
// the lock is taken.
struct RotateResult {
  RefreshReport refresh;
  std::optional<std::string> unfinished;  // as in EndpointResult
};
Result<RotateResult> rotate_root(const std::string& config_path, const RootKeys& root);

// Whether the two documents read the same values (not at the same places).
bool same_values(const ServerDocument& a, const ServerDocument& b);

}  // namespace corvane
