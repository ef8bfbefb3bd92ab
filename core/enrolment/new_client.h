// A new client of the server, as add-client and rekey-client make one.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/loader.h"

namespace corvane {

struct NewClient {
  std::string public_key;    // lowercase hexadecimal, for the entry
  SecretString client_text;  // the client file, holding the private key
  SecretString payload;      // the export payload, holding it too
};

// A fresh key pair for `peer_id`, with the client file and the payload that
// point it at this server.
Result<NewClient> make_new_client(const ServerConfig& config, const std::string& peer_id);

// The same for a key the client already has: `identity_key` is its seed as
// 64 hexadecimal digits, written in lowercase as for a fresh one.
Result<NewClient> client_with_key(const ServerConfig& config, const std::string& peer_id,
                                  std::string_view identity_key, std::string public_key);

}  // namespace corvane
