#include "core/enrolment/client_config.h"

#include <fmt/format.h>

#include "core/common/escape.h"

namespace corvane {

namespace {

// The same quote/backslash escaping as the peer entry. A control character
// can only arrive through public_addr (the peer id refuses them); it is
// written as a \u escape so the file stays one readable TOML document.
void append_value(SecretString& out, std::string_view text) { append_escaped(out, text, EscapeStyle::Toml); }

}  // namespace

std::string format_server_endpoint(std::string_view public_addr, int64_t listen_port,
                                   std::optional<int64_t> public_port) {
  return fmt::format("{}:{}", public_addr, public_port.value_or(listen_port));
}

SecretString render_client_config(const ClientConfig& config) {
  SecretString out;
  // Room for the longest escaped form: written in one buffer.
  out.reserve(160 + config.peer_id.size() +
              6 * (config.peer_id.size() + config.identity_key.size() + config.server_public_key.size() +
                   config.server_endpoint.size()));
  out += "# Client Configuration for ";
  out += config.peer_id;
  out += "\n\n[client]\npeer_id = \"";
  append_value(out, config.peer_id);
  out += "\"\nidentity_key = \"";
  append_value(out, config.identity_key);
  out += "\"\nserver_public_key = \"";
  append_value(out, config.server_public_key);
  out += "\"\nserver_endpoint = \"";
  append_value(out, config.server_endpoint);
  out += "\"\ntls = ";
  out += config.tls ? "true" : "false";
  out += '\n';
  return out;
}

}  // namespace corvane
