#include "core/enrolment/set_client.h"

#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

Result<MetadataResult> set_peer_metadata(const std::string& config_path, std::string_view peer_id,
                                         const std::optional<std::string>& ip, const MetadataEdit& edit) {
  auto locked = lock_and_read(config_path);
  if (!locked) return std::unexpected(locked.error());
  auto doc = parse_server_document(locked->text);
  if (!doc) return std::unexpected(doc.error());
  auto index = select_peer(doc->peers, peer_id, ip, config_path);
  if (!index) return std::unexpected(index.error());
  auto edited = edit_peer_metadata_text(config_path, locked->text, *doc, *index, edit);
  if (!edited) return std::unexpected(edited.error());

  MetadataResult result;
  const PeerRecord& entry = doc->peers[*index];
  result.ip_address = shown_address(entry);
  result.expires = edit.expires ? *edit.expires
                                : (entry.metadata.expires ? std::optional(entry.metadata.expires->text) : std::nullopt);
  result.note = edit.note ? *edit.note : entry.metadata.note;
  result.changed = *edited != locked->text;
  if (result.changed)
    if (auto written = ConfigChange(config_path).commit(*edited); !written) return std::unexpected(written.error());
  return result;
}

}  // namespace corvane
