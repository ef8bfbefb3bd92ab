/*
 * Takes the directory lock, parses the document, picks one peer entry and edits its metadata as
 * text. The result is then filled from the edit, falling back on the parsed entry for what the
 * edit leaves alone. The journal record and the write come last, and every refusal before them
 * leaves the file as it was.
 */
#include "core/enrolment/set_client.h"

#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

Result<MetadataResult> set_peer_metadata(const std::string& config_path, std::string_view peer_id,
                                         const std::optional<std::string>& ip, const MetadataEdit& edit) {
  auto locked = lock_and_parse(config_path);
  if (!locked) return std::unexpected(locked.error());
  const ServerDocument& doc = locked->doc;
  auto selected = select_entry(doc.peers, peer_id, ip, config_path, MetadataRule::Valid);
  if (!selected) return std::unexpected(selected.error());
  auto edited = edit_peer_metadata_text(config_path, doc.text, doc, selected->index, edit);
  if (!edited) return std::unexpected(edited.error());

  MetadataResult result;
  const PeerRecord& entry = doc.peers[selected->index];
  result.ip_address = shown_address(entry);
  result.expires = edit.expires ? *edit.expires
                                : (entry.metadata.expires ? std::optional(entry.metadata.expires->text) : std::nullopt);
  result.note = edit.note ? *edit.note : entry.metadata.note;
  // Setting what is already there gives equal text, so nothing is journaled or written and the
  // call still succeeds.
  result.changed = *edited != doc.text;
  if (result.changed) {
    ConfigChange change(config_path, locked->journal);
    JournalChange set = entry_change("set", entry);
    record_metadata_change(set, entry.metadata, edit);
    change.record(std::move(set));
    if (auto written = change.commit(*edited); !written) return std::unexpected(written.error());
  }
  return result;
}

}  // namespace corvane
