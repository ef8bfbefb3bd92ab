/*
 * Removes a peer's entry from the configuration and, when the key proves it belongs to that entry,
 * its client file. The edited text is produced and read back first, so an entry that cannot be cut
 * out cleanly stops the removal before the client file is looked at. The text, the journal record
 * and any deletion then go through one commit. A client file that is unreadable or holds another
 * key does not block the removal; the result says why it was kept.
 */
#include "core/enrolment/remove_client.h"

#include <fmt/format.h>

#include <vector>

#include "core/common/escape.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/read_back.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/server_config/loader.h"

namespace corvane {

// Works on text alone. `index` must be in range, and the entry needs a string peer_id for the
// refusal messages.
Result<SecretString> remove_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index) {
  const PeerRecord& entry = doc.peers[index];
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot remove peer '{}' from {}: {}; edit the file by hand",
                            escaped(*entry.peer_id.get(), EscapeStyle::Display), config_path, why));
  };
  // An element of an inline array has no header line of its own, so it cannot be removed by
  // cutting whole lines.
  if (entry.form != PeerRecord::Form::Table || !entry.header) return refuse("it is not a [[peers]] table of its own");
  // Such an entry may have parts beyond the lines of its own table, and cutting only those would
  // leave the rest behind.
  if (entry.has_sub_tables) return refuse("it has sub-tables or dotted keys");
  if (!entry.removal) return refuse("its lines cannot be located");
  // The edited text must load and hold exactly the other entries before it
  // may be written. Without [[peers]] tables there is no peers key.
  ServerDocument expected = doc;
  // Later entries move up by one, as they will when the edited text is parsed: removing index 1 of
  // three leaves the old 0 and 2 as 0 and 1.
  expected.peers.erase(expected.peers.begin() + static_cast<std::ptrdiff_t>(index));
  // Without this, removing the only entry would fail the read-back, which also compares whether a
  // peers key was found.
  if (expected.peers.empty()) expected.peers_found = Found::Absent;
  // Replacing the range with an empty string deletes it.
  return read_back(config_path, apply_splices(doc.text.view(), {{*entry.removal, SecretString()}}), expected,
                   MustLoad::Yes);
}

Result<RemovalResult> remove_client(const std::string& config_path, const std::string& peer_id,
                                    const std::optional<std::string>& ip) {
  // Held from the read of server.toml to the deletion of the client file.
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  ServerConfig* const config = &locked->config;

  auto selected = select_entry(config->peers, peer_id, ip, config_path, MetadataRule::Revoke);
  if (!selected) return std::unexpected(selected.error());
  const size_t* const index = &selected->index;
  // Refers to the entry as loaded; building the new text does not alter it, so its address and key
  // remain available for the result and the journal.
  const PeerRecord& entry = config->peers[*index];
  auto new_text = remove_peer_text(config_path, locked->doc, *index);
  if (!new_text) return std::unexpected(new_text.error());

  // An id that cannot name a client file has none to delete.
  auto client_name = client_file_name(peer_id);
  // An id that cannot name a file gives an empty path here and the removal goes on. The deleted
  // flag starts as false and is set only after the commit.
  RemovalResult result{shown_address(entry), client_name ? *client_name : std::string(), false, "",
                       std::move(selected->warning)};
  ConfigChange change(config_path, locked->journal);
  JournalChange removed = entry_change("remove", entry);
  removed["public_key"] = field_value(entry.public_key);
  change.record(std::move(removed));
  // Looked up while the entry is still in the list, since ownership is judged by comparing the
  // file's key with the entries' keys.
  const FoundClientFile found =
      client_name ? find_client_file(*client_name, config->peers, entry) : FoundClientFile();
  // Deleted only when it holds the entry's key; else kept, saying why.
  if (found.owner == ClientFileOwner::Unreadable)
    result.client_file_kept = one_line(found.problem);
  else if (found.owner == ClientFileOwner::Another)
    result.client_file_kept =
        fmt::format("it holds another key than peer '{}' had", escaped(*entry.peer_id.get(), EscapeStyle::Display));
  else if (found.owner == ClientFileOwner::Entry)
    change.delete_client_file(*client_name, found.public_key);
  // On failure the function returns the error alone, so no result claims a deletion that was not
  // committed.
  if (auto committed = change.commit(*new_text); !committed) return std::unexpected(committed.error());
  result.client_file_deleted = found.owner == ClientFileOwner::Entry;
  return result;
}

}  // namespace corvane
