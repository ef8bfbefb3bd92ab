// Finding an enrolled peer: its entry in server.toml, chosen by peer id and,
// where an id was enrolled more than once, by address; and whether a client
// file is that entry's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/enrolment/client_config.h"
#include "core/server_config/server_document.h"

namespace corvane {

// The entries whose peer_id is `peer_id`, byte for byte, in file order.
std::vector<const PeerRecord*> peers_with_id(std::span<const PeerRecord> peers, std::string_view peer_id);

// The one entry of `peer_id`; with `ip` (trimmed; blank counts as absent),
// the one whose ip_address is that text. Errors: none found ("No peer with
// ID '{}' in server.toml", or "... and IP {} ..."), and several found
// ("Several peers have the ID '{}' in server.toml ({addresses}); choose one
// with --ip", or, when they share the address too, to edit the file by hand).
Result<const PeerRecord*> select_peer(std::span<const PeerRecord> peers, std::string_view peer_id,
                                      const std::optional<std::string>& ip);

// Whether the client's identity_key is the private key of `public_key_hex`
// (64 hexadecimal digits, either case).
bool client_key_matches(const ClientConfig& client, std::string_view public_key_hex);

// An error and its causes on one line, for a "⚠️ " report.
std::string one_line(const Error& error);

}  // namespace corvane
