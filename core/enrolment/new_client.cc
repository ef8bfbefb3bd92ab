#include "core/enrolment/new_client.h"

#include "core/enrolment/client_config.h"
#include "core/enrolment/export_payload.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {

Result<NewClient> make_new_client(const ServerConfig& config, const std::string& peer_id) {
  const KeyPair server_keys = key_pair_from_seed(config.identity_seed);
  const KeyPair client_keys = generate_key_pair();
  const ClientConfig client{peer_id, to_hex(client_keys.secret_seed.span()), to_hex(server_keys.public_key),
                            format_server_endpoint(config.public_addr, config.listen_port, config.public_port), false};
  auto payload = encode_export_payload(client);
  if (!payload) return std::unexpected(payload.error());
  return NewClient{to_hex(client_keys.public_key), render_client_config(client), std::move(*payload)};
}

}  // namespace corvane
