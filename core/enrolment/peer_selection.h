// The one [[peers]] entry a command about a peer acts on, chosen by its id
// and, when several entries share the id, by its address.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"

namespace corvane {

// The index of the entry whose peer_id is `peer_id` and, when `ip` is given
// (white space around it ignored; a blank one counts as none), whose
// ip_address is `ip`. Errors: "No
// peer with ID '{}' in {}" (or "... and IP {} in {}"), and for several
// matches "{} peers have the ID '{}' in {} (IP a, b); choose one with --ip".
// `config_path` names the file in messages.
Result<size_t> select_peer(std::span<const PeerRecord> peers, std::string_view peer_id,
                           const std::optional<std::string>& ip, const std::string& config_path);

// The entries whose peer_id is `peer_id`, byte for byte, in file order.
std::vector<const PeerRecord*> peers_with_id(std::span<const PeerRecord> peers, std::string_view peer_id);

// The entry's ip_address for a line of output (control characters escaped),
// or "none" when it has no string there.
std::string shown_address(const PeerRecord& peer);

// "peer 'alice'", or "entry 3" (1-based) for entry `index` without a
// peer_id, for a line of output.
std::string entry_name(const PeerRecord& entry, size_t index);

// Whether the entry's public_key is `public_key` (lowercase hexadecimal),
// in either case.
bool has_public_key(const PeerRecord& peer, std::string_view public_key);

}  // namespace corvane
