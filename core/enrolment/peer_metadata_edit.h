// An entry's expiry and note lines edited in the text of server.toml, every
// other byte left as it is; and the refusal every writer makes of an entry
// whose metadata lines do not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/journal/journal.h"
#include "core/server_config/server_document.h"

namespace corvane {

// Refuses an entry whose expiry or note lines do not read (or come twice):
// "Peer '{}' in {} has invalid metadata: line {} (...): {why}; fix or
// delete that line by hand". A writer must not guess what such an entry
// was meant to carry.
Result<void> require_valid_metadata(const PeerRecord& entry, const std::string& config_path);

// The same for the commands that take access away (disable-client,
// remove-client, rekey-client), which never touch those lines: only an
// expiry that does not read is refused. When the note alone does not read,
// the entry is acted on, and the line returned ("Peer '{}' in {} has invalid
// metadata: ...; that line was left as it is") is for the operator.
Result<std::optional<std::string>> check_metadata_for_revocation(const PeerRecord& entry,
                                                                 const std::string& config_path);

// What a writer asks of the metadata of the entry it acts on.
enum class MetadataRule : uint8_t {
  Valid,   // it edits the entry: every line must read (require_valid_metadata)
  Revoke,  // it takes access away: the expiry must read, the note may not
};

struct SelectedEntry {
  size_t index;
  // Revoke: the note did not read and is left as it is (see
  // check_metadata_for_revocation).
  std::optional<std::string> warning;
};

// The entry a command about a peer acts on (select_peer), refused as `rule`
// says when its metadata does not read.
Result<SelectedEntry> select_entry(std::span<const PeerRecord> peers, std::string_view peer_id,
                                   const std::optional<std::string>& ip, const std::string& config_path,
                                   MetadataRule rule);

struct MetadataEdit {
  // Absent: left as it is. Holding nullopt: the line deleted. Holding a
  // value: the line added or replaced (the expiry as it is to be written,
  // the note unescaped).
  std::optional<std::optional<std::string>> expires;
  std::optional<std::optional<std::string>> note;

  bool empty() const { return !expires && !note; }
};

// Adds to a journal change what `edit` changes of the metadata `before`:
// "expires" and "old_expires", "note" and "old_note" (null when absent),
// each pair only when the value changes. Whether anything was added.
bool record_metadata_change(JournalChange& change, const PeerMetadata& before, const MetadataEdit& edit);

// The text with entry `index` of `doc` (parsed from `text`) carrying the
// edited lines: a replaced line keeps its own line ending, an added one
// goes right after the header line (the expiry before the note) and ends
// as the header line does. Refuses an entry with invalid metadata and one
// that is not a [[peers]] table with a line after its header.
Result<SecretString> edit_peer_metadata_text(const std::string& config_path, std::string_view text,
                                             const ServerDocument& doc, size_t index, const MetadataEdit& edit);

}  // namespace corvane
