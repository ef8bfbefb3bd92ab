/*
 * Puts server and client TOML texts together by plain concatenation. Nothing is escaped, so the
 * values must hold no quotes, backslashes or line feeds.
 */
#include "tests/support/server_texts.h"

namespace corvane::testing {

std::string gw_server(const std::string& seed) {
  return "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\nidentity_key = \"" + seed + "\"\n\n# Peers configuration\n";
}

// Ends with a line feed, so entries can be appended to gw_server's text one after another.
std::string entry(const std::string& id, const std::string& key, const std::string& ip, bool enabled) {
  return "\n[[peers]]\npeer_id = \"" + id + "\"\npublic_key = \"" + key + "\"\nip_address = \"" + ip +
         "\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = " + (enabled ? "true" : "false") + "\n";
}

// The four parameters share a type, so the compiler does not catch a swap of seed and server_key.
std::string client(const std::string& id, const std::string& seed, const std::string& server_key,
                   const std::string& endpoint) {
  return "# Client Configuration for " + id + "\n\n[client]\npeer_id = \"" + id + "\"\nidentity_key = \"" + seed +
         "\"\nserver_public_key = \"" + server_key + "\"\nserver_endpoint = \"" + endpoint + "\"\ntls = false\n";
}

}  // namespace corvane::testing
