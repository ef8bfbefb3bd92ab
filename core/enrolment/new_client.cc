/*
 * Makes the client file and the export payload from one ClientConfig, so that the two agree, and
 * returns them with the public key for the entry. make_new_client generates the key pair,
 * client_with_key takes an existing one, and both end in client_for.
 */
#include "core/enrolment/new_client.h"

#include "core/enrolment/client_config.h"
#include "core/enrolment/export_payload.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {

namespace {

Result<NewClient> client_for(const ServerConfig& config, const std::string& peer_id, SecretString identity_key,
                             std::string public_key) {
  // The client needs the server's public key, which is derived here from the seed in the config.
  const KeyPair server_keys = key_pair_from_seed(config.identity_seed);
  const ClientConfig client{peer_id, std::move(identity_key), to_hex(server_keys.public_key),
                            format_server_endpoint(config.public_addr, config.listen_port, config.public_port), false};
  auto payload = encode_export_payload(client);
  if (!payload) return std::unexpected(payload.error());
  return NewClient{std::move(public_key), render_client_config(client), std::move(*payload)};
}

}  // namespace

Result<NewClient> make_new_client(const ServerConfig& config, const std::string& peer_id) {
  const KeyPair client_keys = generate_key_pair();
  return client_for(config, peer_id, to_hex(client_keys.secret_seed.span()), to_hex(client_keys.public_key));
}

Result<NewClient> client_with_key(const ServerConfig& config, const std::string& peer_id,
                                  std::string_view identity_key, std::string public_key) {
  std::string lower(identity_key);
  // Only A to F change, so "9D61" becomes "9d61". The public key is passed on as given, so the
  // caller must supply the one that belongs to this seed.
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return client_for(config, peer_id, SecretString(std::move(lower)), std::move(public_key));
}

}  // namespace corvane
