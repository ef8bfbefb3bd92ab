/*
 * Writes server.toml text by plain concatenation, without parsing anything. render_server_toml
 * produces the text of a new configuration and ends it at the peers comment; render_peer_entry
 * produces one entry, which append_peer_entry joins to a text that already exists. The pieces fit
 * through line feeds: the fresh text ends with one, an entry starts with one, and so an empty line
 * separates them. Texts that hold private keys travel as SecretString.
 */
#include "core/server_config/templates.h"

#include <string>

#include "core/common/secret.h"
#include "core/identity/hex.h"
#include "core/server_config/peer_metadata.h"
#include "core/server_config/toml_text.h"

namespace corvane {

std::string render_public_port_line(uint16_t public_port) {
  return "public_port = " + std::to_string(public_port) + "  # clients connect to this port (HAProxy fronts on it)\n";
}

// The keys are views of string literals and stay valid after the return. The two text values are
// quoted but not escaped, so they must hold no quote or backslash.
std::vector<std::pair<std::string_view, std::string>> kdf_values(const KdfParams& kdf) {
  return {{"version", std::to_string(kdf.version)},
          {"algorithm", "\"" + kdf.algorithm + "\""},
          {"m_cost", std::to_string(kdf.m_cost)},
          {"t_cost", std::to_string(kdf.t_cost)},
          {"p_cost", std::to_string(kdf.p_cost)},
          {"salt_hex", "\"" + kdf.salt_hex + "\""}};
}

std::string render_kdf_section(const KdfParams& kdf) {
  // U+2014 EM DASH in UTF-8.
  std::string t = "# KDF parameters \xe2\x80\x94 required to re-derive the Identity Key from your mantra.\n";
  t += "# Never modify this section; losing it makes the key irrecoverable from mantra.\n";
  t += "[kdf]\n";
  for (const auto& [key, value] : kdf_values(kdf)) t += std::string(key) + " = " + value + "\n";
  return t;
}

SecretString render_server_toml(uint16_t listen_port, std::string_view public_addr,
                                std::optional<uint16_t> public_port, const IdentityKeys& identity,
                                std::span<const uint8_t, 32> legacy_key) {
  const SecretString identity_key = to_hex(identity.keys.secret_seed.span());
  const SecretString private_key = to_hex(legacy_key);
  const std::string public_identity = to_hex(identity.keys.public_key);

  // Twice the address length allows for quotes and backslashes, which take two bytes once escaped.
  SecretString t;
  // Room for the whole text up front, so it is written in one buffer.
  t.reserve(1200 + 2 * public_addr.size());
  t += "# Corvane Server Configuration\n";
  t += "\n";
  t += "[server]\n";
  t += "listen_addr = \"0.0.0.0\"\n";
  t += "listen_port = " + std::to_string(listen_port) + "\n";
  t += "public_addr = \"" + escape_toml_string(public_addr) + "\"\n";
  // Tests whether a port was given, not its value: port 0 is still written as "public_port = 0".
  if (public_port) t += render_public_port_line(*public_port);
  t += "keepalive_interval = 30\n";
  t += "# Identity Key (Private) - Keep this secret!\n";
  t += "identity_key = \"";
  t += identity_key;
  t += "\"\n";
  t += "# Legacy X25519 Key (optional)\n";
  t += "private_key = \"";
  t += private_key;
  t += "\"\n";
  t += "\n";
  t += std::string(kPublicIdentityComment) + public_identity + "\n";
  t += "\n";
  t += render_kdf_section(identity.kdf);
  t += "\n";
  t += "[network]\n";
  t += "tun_name = \"tun0\"\n";
  t += "server_ip = \"10.10.0.1\"\n";
  t += "netmask = \"255.255.255.0\"\n";
  t += "mtu = 1300\n";
  t += "dns = [\"1.1.1.1\"]\n";
  t += "\n";
  t += "# Peers configuration\n";
  return t;
}

std::string render_peer_entry(const PeerEntry& entry) {
  std::string routes;
  for (size_t i = 0; i < entry.allowed_routes.size(); ++i) {
    if (i > 0) routes += ", ";
    routes += '"';
    routes += escape_toml_string(entry.allowed_routes[i]);
    routes += '"';
  }
  // The leading line feed becomes the empty line before the header once the preceding text ends
  // with its own.
  std::string t = "\n[[peers]]\n";
  if (entry.expires) t += expires_line(*entry.expires) + "\n";
  if (entry.note) t += note_line(*entry.note) + "\n";
  t += "peer_id = \"" + escape_toml_string(entry.peer_id) + "\"\n";
  t += "public_key = \"" + escape_toml_string(entry.public_key) + "\"\n";
  t += "ip_address = \"" + escape_toml_string(entry.ip_address) + "\"\n";
  t += "allowed_routes = [" + routes + "]\n";
  t += std::string("enabled = ") + (entry.enabled ? "true" : "false") + "\n";
  return t;
}

SecretString append_peer_entry(std::string_view current, std::string_view entry) {
  // "a = 1" gets a line feed and "a = 1\n" does not. The empty case is tested first because back()
  // must not be called on an empty view.
  const bool line_feed = current.empty() || current.back() != '\n';
  return secret_concat({current, line_feed ? "\n" : "", entry});
}

}  // namespace corvane
