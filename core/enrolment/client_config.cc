#include "core/enrolment/client_config.h"

#include <fmt/format.h>

#include "core/common/escape.h"

namespace corvane {

namespace {

// The same quote/backslash escaping as the peer entry. A control character
// can only arrive through public_addr (the peer id refuses them); it is
// written as a \u escape so the file stays one readable TOML document.
std::string toml_value(std::string_view text) { return escaped(text, EscapeStyle::Toml); }

}  // namespace

std::string format_server_endpoint(std::string_view public_addr, int64_t listen_port,
                                   std::optional<int64_t> public_port) {
  return fmt::format("{}:{}", public_addr, public_port.value_or(listen_port));
}

std::string render_client_config(const ClientConfig& config) {
  return fmt::format(
      "# Client Configuration for {}\n\n[client]\npeer_id = \"{}\"\nidentity_key = \"{}\"\n"
      "server_public_key = \"{}\"\nserver_endpoint = \"{}\"\ntls = {}\n",
      config.peer_id, toml_value(config.peer_id), toml_value(config.identity_key),
      toml_value(config.server_public_key), toml_value(config.server_endpoint), config.tls);
}

}  // namespace corvane
