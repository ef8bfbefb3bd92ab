/*
 * Turns server.toml into a ServerConfig, or into the first error found. Each entry point feeds the
 * next: a path is read to text, text is parsed to a document, and check_server_values judges the
 * document and decodes the key and the address. check_server_document runs those same checks, so
 * its verdict cannot drift from that of a real load.
 */
#include "core/server_config/loader.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/in_place.h"
#include "core/identity/hex.h"

namespace corvane {

Result<ServerConfig> load_server_config(const std::string& config_path) {
  auto text = read_current_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  return parse_server_config(std::move(*text));
}

namespace {

// Every check of the loader in its fixed order, and the values it decodes.
Result<void> check_server_values(const ServerDocument& doc, Seed& seed_out, Ipv4& ip_out) {
  // Presence and type checks all come before any value is decoded, so a
  // file with several faults reports the first one in this order.
  if (doc.server_section == Found::Absent) return fail("Missing [server] section");
  if (doc.server_section == Found::Mistyped) return fail("Invalid [server] section");
  if (doc.identity_key.found == Found::Absent) return fail("Missing identity_key");
  if (doc.identity_key.found == Found::Mistyped) return fail("Invalid identity_key format");
  if (doc.public_addr.found == Found::Absent) return fail("Missing public_addr");
  if (doc.public_addr.found == Found::Mistyped) return fail("Invalid public_addr format");
  if (doc.listen_port.found == Found::Absent) return fail("Missing listen_port");
  if (doc.listen_port.found == Found::Mistyped) return fail("Invalid listen_port format");

  auto seed = decode_hex(doc.identity_key.value);
  if (!seed) return std::unexpected(Error::wrap("Invalid identity_key hex", seed.error()));
  const bool seed_fits = seed->size() == Seed::size();
  if (seed_fits) std::copy(seed->begin(), seed->end(), seed_out.data());
  // The decoded key is wiped on both outcomes, which is why its length is judged before this line
  // and reported only after it.
  secure_wipe(seed->data(), seed->size());
  if (!seed_fits) return fail("Invalid identity key length");

  // A server_ip of the wrong type counts as unset and gives the default, unlike the [server] keys
  // above; an empty string is present and fails to parse.
  const std::string_view server_ip = doc.server_ip.present() ? std::string_view(doc.server_ip.value) : "10.10.0.1";
  auto ip = parse_ipv4(server_ip);
  if (!ip) return fail("Invalid server_ip in [network]", {"invalid IPv4 address syntax"});
  ip_out = *ip;
  return {};
}

}  // namespace

Result<ServerConfig> server_config_from(ServerDocument doc) {
  ServerConfig config;
  // The checks need the document whole, so they run before its values are moved out.
  if (auto ok = check_server_values(doc, config.identity_seed, config.server_ip); !ok)
    return std::unexpected(ok.error());
  config.public_addr = std::move(doc.public_addr.value);
  config.listen_port = doc.listen_port.value;
  // A public_port of the wrong type is dropped here without an error.
  if (doc.public_port.present()) config.public_port = doc.public_port.value;
  config.peers_found = doc.peers_found;
  config.peers = std::move(doc.peers);
  config.kdf = std::move(doc.kdf);
  config.raw_text = std::move(doc.text);
  return config;
}

Result<void> check_server_document(const ServerDocument& doc) {
  Seed seed;
  Ipv4 ip{};
  return check_server_values(doc, seed, ip);
}

Result<ServerConfig> parse_server_config(SecretString text) {
  auto doc = parse_server_document(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  return server_config_from(std::move(*doc));
}

}  // namespace corvane
