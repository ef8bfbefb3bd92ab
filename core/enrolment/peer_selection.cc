/*
 * Finds peer entries by ID, address or key and words how they are named in messages. A command
 * passes an ID and perhaps an address, and gets the index of the single matching entry or an error
 * that says how to resolve the ambiguity. Values from the configuration are escaped before they
 * are shown.
 */
#include "core/enrolment/peer_selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/common/escape.h"
#include "core/common/text.h"
#include "core/server_config/loader.h"

namespace corvane {

namespace {

// An entry without a peer_id matches nothing, not even an empty ID.
bool has_id(const PeerRecord& peer, std::string_view peer_id) {
  const std::string* id = peer.peer_id.get();
  return id != nullptr && *id == peer_id;
}

}  // namespace

// The pointers refer into the caller's records and are valid only while those stay in place.
std::vector<const PeerRecord*> peers_with_id(std::span<const PeerRecord> peers, std::string_view peer_id) {
  std::vector<const PeerRecord*> found;
  for (const PeerRecord& peer : peers)
    if (has_id(peer, peer_id)) found.push_back(&peer);
  return found;
}

std::string shown_address(const PeerRecord& peer) {
  const std::string* ip = peer.ip_address.get();
  return ip != nullptr ? escaped(*ip, EscapeStyle::Display) : "none";
}

// Without an ID the position is shown counting from 1, so index 0 reads "entry 1".
std::string entry_name(const PeerRecord& entry, size_t index) {
  if (const std::string* id = entry.peer_id.get()) return fmt::format("peer '{}'", escaped(*id, EscapeStyle::Display));
  return fmt::format("entry {}", index + 1);
}

bool has_public_key(const PeerRecord& peer, std::string_view public_key) {
  const std::string* key = peer.public_key.get();
  return key != nullptr && equal_ignoring_ascii_case(*key, public_key);
}

Result<size_t> select_peer(std::span<const PeerRecord> peers, std::string_view peer_id,
                           const std::optional<std::string>& ip, const std::string& config_path) {
  // A blank address counts as none, as add-client's --ip does.
  const std::string_view wanted = ip ? trim_white_space(*ip) : std::string_view();
  const bool by_ip = !wanted.empty();
  std::vector<size_t> found;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (!has_id(peers[i], peer_id)) continue;
    const std::string* address = peers[i].ip_address.get();
    // With an address given, an entry that has none is passed over. The comparison is exact text,
    // not by address value.
    if (by_ip && (address == nullptr || *address != wanted)) continue;
    found.push_back(i);
  }
  if (found.size() == 1) return found.front();
  const std::string id = escaped(peer_id, EscapeStyle::Display);
  const std::string which = by_ip ? fmt::format("ID '{}' and IP {}", id, escaped(wanted, EscapeStyle::Display))
                                  : fmt::format("ID '{}'", id);
  if (found.empty()) return fail(fmt::format("No peer with {} in {}", which, config_path));
  // Here the address was already used and still left several, so --ip cannot be the advice.
  if (by_ip) return fail(fmt::format("{} peers have the {} in {}; edit the file by hand", found.size(), which, config_path));
  std::vector<std::string> addresses;
  // --ip helps where it picks out one of the entries.
  bool helps = false;
  for (size_t i : found) {
    const std::string* address = peers[i].ip_address.get();
    size_t same = 0;
    for (size_t j : found)
      if (address && peers[j].ip_address.get() && *peers[j].ip_address.get() == *address) ++same;
    if (same == 1) helps = true;
    addresses.push_back(shown_address(peers[i]));
  }
  return fail(fmt::format("{} peers have the {} in {} (IP {}); {}", found.size(), which, config_path,
                          fmt::join(addresses, ", "), helps ? "choose one with --ip" : "edit the file by hand"));
}

}  // namespace corvane
