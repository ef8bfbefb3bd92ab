/*
 * Finds entries by exact peer id, narrows them by address when one is given, and refuses to choose
 * while more than one is left. Separately, it tests whether a client's private key belongs to an
 * entry by deriving the public key from it. The entries returned are pointers into the caller's
 * records, so they last only as long as those do.
 */
#include "core/enrolment/enrolled_peer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/common/text.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {

namespace {

// A hand-written value may hold line breaks or terminal escapes; the error
// report must stay one readable line.
std::string shown(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// A mistyped address is still displayed, so the entry can be recognised in the list of candidates.
std::string address_of(const PeerRecord& peer) {
  if (peer.ip_address.present()) return shown(peer.ip_address.value);
  if (peer.ip_address.found == Found::Mistyped) return shown(peer.ip_address.shown);
  return "no address";
}

}  // namespace

std::vector<const PeerRecord*> peers_with_id(std::span<const PeerRecord> peers, std::string_view peer_id) {
  std::vector<const PeerRecord*> found;
  for (const PeerRecord& peer : peers)
    if (const std::string* id = peer.peer_id.get(); id && *id == peer_id) found.push_back(&peer);
  return found;
}

Result<const PeerRecord*> select_peer(std::span<const PeerRecord> peers, std::string_view peer_id,
                                      const std::optional<std::string>& ip) {
  std::vector<const PeerRecord*> found = peers_with_id(peers, peer_id);
  const std::string_view wanted = ip ? trim_white_space(*ip) : std::string_view();
  if (wanted.empty()) {
    if (found.empty()) return fail(fmt::format("No peer with ID '{}' in server.toml", shown(peer_id)));
    if (found.size() == 1) return found.front();
    std::string addresses;
    for (const PeerRecord* peer : found) addresses += (addresses.empty() ? "" : ", ") + address_of(*peer);
    return fail(fmt::format("Several peers have the ID '{}' in server.toml ({}); choose one with --ip",
                            shown(peer_id), addresses));
  }
  // An entry whose address is not a string can never match, so it drops out here.
  std::erase_if(found, [&](const PeerRecord* peer) {
    const std::string* address = peer->ip_address.get();
    return address == nullptr || *address != wanted;
  });
  if (found.empty())
    return fail(fmt::format("No peer with ID '{}' and IP {} in server.toml", shown(peer_id), shown(wanted)));
  if (found.size() > 1)
    return fail(fmt::format("Several peers have the ID '{}' and the IP {} in server.toml; edit the file by hand",
                            shown(peer_id), shown(wanted)));
  return found.front();
}

bool client_key_matches(const ClientConfig& client, std::string_view public_key_hex) {
  // Malformed keys count as no match. The copy into the seed has no bound of its own and relies on
  // this length check.
  if (!is_hex_of_size(client.identity_key, 32) || !is_hex_of_size(public_key_hex, 32)) return false;
  auto decoded = decode_hex(client.identity_key);
  if (!decoded) return false;
  Seed seed;
  std::copy(decoded->begin(), decoded->end(), seed.data());
  secure_wipe(decoded->data(), decoded->size());
  const KeyPair keys = key_pair_from_seed(seed);
  auto expected = decode_hex(public_key_hex);
  // Comparing decoded bytes makes the case of the hexadecimal digits irrelevant.
  return expected && std::equal(expected->begin(), expected->end(), keys.public_key.begin(), keys.public_key.end());
}

std::string one_line(const Error& error) {
  // Message "a" with causes "b" and "c" gives "a: b: c".
  std::string line = error.message;
  for (const std::string& cause : error.causes) line += ": " + cause;
  return line;
}

}  // namespace corvane
