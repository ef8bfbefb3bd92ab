// The server.toml texts and [[peers]] entries that several test files start
// from, and the client file add-client writes. Each text keeps its own name:
// they differ in the lines a test reads back.
#pragma once

#include <string>

#include "tests/support/keys.h"

namespace corvane::testing {

// The least a writer needs: [server] with the identity, and [network].
inline const std::string kBareServer =
    "[server]\nlisten_port = 8443\npublic_addr = \"vpn.example.org\"\nidentity_key = \"" + kSeed1 +
    "\"\n\n[network]\nserver_ip = \"10.10.0.1\"\n";

// The same values with bootstrap's header and comments, without [kdf].
inline const std::string kCommentedServer =
    "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
    "public_addr = \"vpn.example.org\"\n# Identity Key (Private) - Keep this secret!\nidentity_key = \"" +
    kSeed1 + "\"\n\n[network]\nserver_ip = \"10.10.0.1\"\n\n# Peers configuration\n";

// As kCommentedServer with keepalive_interval, and no comment over the key.
inline const std::string kKeepaliveServer =
    "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
    "public_addr = \"vpn.example.org\"\nkeepalive_interval = 30\nidentity_key = \"" +
    kSeed1 + "\"\n\n[network]\nserver_ip = \"10.10.0.1\"\n\n# Peers configuration\n";

// A server "gw" with the identity `seed` and no [network]: the defaults.
std::string gw_server(const std::string& seed);

// An entry as add-client writes it, begun by its empty line.
std::string entry(const std::string& id, const std::string& key, const std::string& ip, bool enabled = true);

// The client file add-client writes for a server with the public key
// `server_key` at `endpoint`.
std::string client(const std::string& id, const std::string& seed, const std::string& server_key,
                   const std::string& endpoint);

}  // namespace corvane::testing
