/*
 * Decides whose a client file is by deriving the public key from its identity_key and looking for
 * that key among the peers. Reading and parsing give Absent, Unreadable or, for the time being,
 * Another; held_by then settles whether the file's own entry holds the key. find_client_file joins
 * the two steps, and refuse_another_entrys_file turns the answer into an error. The holder points
 * into the caller's peers, so it is valid only while they stay in place.
 */
#include "core/enrolment/found_client_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <utility>

#include "core/common/escape.h"
#include "core/common/in_place.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

FoundClientFile read_found_client_file(const std::string& path) {
  FoundClientFile found;
  struct stat st {};
  // lstat does not follow links, so a link at the path counts as something there, with regular
  // false.
  if (::lstat(path.c_str(), &st) != 0) return found;
  found.regular = S_ISREG(st.st_mode);
  found.owner = ClientFileOwner::Unreadable;
  auto text = read_current_text(path, LinkPolicy::Refuse);
  if (!text) {
    found.problem = Error::wrap("Failed to read " + escaped(path, EscapeStyle::Display), text.error());
    return found;
  }
  FoundClientFile read = found_client_text(path, std::move(*text));
  // found_client_text sets regular to true by itself, so what lstat saw is put back.
  read.regular = found.regular;
  return read;
}

FoundClientFile found_client_text(const std::string& path, SecretString text) {
  FoundClientFile found;
  found.regular = true;
  found.owner = ClientFileOwner::Unreadable;
  auto client = parse_client_file(path, SecretString(text.view()));
  if (!client) {
    found.problem = client.error();
    return found;
  }
  auto key = client_public_key(*client);
  if (!key) {
    found.problem = Error::wrap("Invalid identity_key in " + escaped(path, EscapeStyle::Display), key.error());
    return found;
  }
  found.owner = ClientFileOwner::Another;
  found.text = std::move(text);
  found.client = std::move(*client);
  found.public_key = std::move(*key);
  return found;
}

Holding held_by(const FoundClientFile& file, std::span<const PeerRecord> peers,
                const std::function<bool(const PeerRecord&)>& is_its_entry) {
  if (file.owner != ClientFileOwner::Another && file.owner != ClientFileOwner::Entry) return {file.owner, nullptr};
  Holding holding{ClientFileOwner::Another, nullptr};
  for (const PeerRecord& peer : peers) {
    if (!has_public_key(peer, file.public_key)) continue;
    // The search goes on past other holders: with the key in entries 0 and 2, and 2 accepted, the
    // answer is Entry with 2. If neither is accepted, it is Another with 0.
    if (is_its_entry(peer)) return {ClientFileOwner::Entry, &peer};
    if (holding.holder == nullptr) holding.holder = &peer;
  }
  return holding;
}

Holding held_by(const FoundClientFile& file, std::span<const PeerRecord> peers, std::string_view peer_id) {
  return held_by(file, peers, [&](const PeerRecord& peer) {
    const std::string* id = peer.peer_id.get();
    return id != nullptr && *id == peer_id;
  });
}

namespace {

void take(FoundClientFile& found, Holding holding) {
  found.owner = holding.owner;
  found.holder = holding.holder;
}

}  // namespace

FoundClientFile find_client_file(const std::string& path, std::span<const PeerRecord> peers, const PeerRecord& entry) {
  FoundClientFile found = read_found_client_file(path);
  // Entries are told apart by address, so the entry must be an element of peers; a copy of one
  // would not match, even with the same key.
  take(found, held_by(found, peers, [&](const PeerRecord& peer) { return &peer == &entry; }));
  return found;
}

FoundClientFile find_client_file(const std::string& path, std::span<const PeerRecord> peers,
                                 std::string_view peer_id) {
  FoundClientFile found = read_found_client_file(path);
  take(found, held_by(found, peers, peer_id));
  return found;
}

Result<void> refuse_another_entrys_file(const std::string& path, std::span<const PeerRecord> peers,
                                        const PeerRecord& entry) {
  const FoundClientFile found = find_client_file(path, peers, entry);
  // A key that no entry holds does not stand in the way here, nor does a missing or unreadable
  // file.
  if (found.owner != ClientFileOwner::Another || found.holder == nullptr) return {};
  const std::string* id = found.holder->peer_id.get();
  return fail(fmt::format("Refusing to overwrite {}: it holds the key of peer '{}' (IP {})",
                          escaped(path, EscapeStyle::Display), id ? escaped(*id, EscapeStyle::Display) : "?",
                          shown_address(*found.holder)));
}

}  // namespace corvane
