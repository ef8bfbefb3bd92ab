#include "core/server_config/loader.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/common/files.h"
#include "core/common/secret.h"
#include "core/identity/hex.h"

namespace corvane {

namespace {

// The parser's own description with where it lies, 1-based as an editor
// shows it.
std::string describe(const toml::parse_error& e) {
  const auto& at = e.source().begin;
  return std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
         std::to_string(at.column);
}

}  // namespace

Result<ServerConfig> load_server_config(const std::string& config_path) {
  auto text = read_file_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  return parse_server_config(config_path, std::move(*text));
}

Result<ServerConfig> parse_server_config(const std::string& /*config_path*/, std::string text) {
  auto doc = std::make_shared<toml::table>();
  try {
    *doc = parse_toml(text);
  } catch (const toml::parse_error& e) {
    return fail("Failed to parse config", {describe(e)});
  }

  // Presence and type checks all come before any value is decoded, so a
  // file with several faults reports the first one in this order.
  toml::node* server_node = doc->get("server");
  if (!server_node) return fail("Missing [server] section");
  toml::table* server = server_node->as_table();
  if (!server) return fail("Invalid [server] section");

  toml::node* key_node = server->get("identity_key");
  if (!key_node) return fail("Missing identity_key");
  toml::value<std::string>* identity_key = key_node->as_string();
  if (!identity_key) return fail("Invalid identity_key format");

  toml::node* addr_node = server->get("public_addr");
  if (!addr_node) return fail("Missing public_addr");
  if (!addr_node->is_string()) return fail("Invalid public_addr format");

  toml::node* port_node = server->get("listen_port");
  if (!port_node) return fail("Missing listen_port");
  if (!port_node->is_integer()) return fail("Invalid listen_port format");

  ServerConfig config;
  config.public_addr = addr_node->as_string()->get();
  config.listen_port = port_node->as_integer()->get();
  if (toml::node* p = server->get("public_port"); p && p->is_integer())
    config.public_port = p->as_integer()->get();

  auto seed = decode_hex(identity_key->get());
  if (!seed) return std::unexpected(Error::wrap("Invalid identity_key hex", seed.error()));
  const bool seed_fits = seed->size() == Seed::size();
  if (seed_fits) std::copy(seed->begin(), seed->end(), config.identity_seed.data());
  if (!seed->empty()) secure_wipe(seed->data(), seed->size());
  if (!seed_fits) return fail("Invalid identity key length");

  std::string_view server_ip = "10.10.0.1";
  if (const toml::table* network = doc->get_as<toml::table>("network"))
    if (const auto* ip = network->get_as<std::string>("server_ip")) server_ip = ip->get();
  auto ip = parse_ipv4(server_ip);
  if (!ip) return fail("Invalid server_ip in [network]", {"invalid IPv4 address syntax"});
  config.server_ip = *ip;

  config.peers = doc->get("peers");
  config.document = std::move(doc);
  config.raw_text = std::move(text);
  return config;
}

}  // namespace corvane
