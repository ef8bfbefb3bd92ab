/*
 * Gives a peer's entry a new ID and moves its client file along under the matching name.
 * rename_client locks and loads, selects the entry, turns away an ID that is taken, and has
 * rename_peer_text produce the new server text before it stages anything. The journal record and
 * the client file's write and deletion are then gathered in one ConfigChange, and its commit comes
 * last with that text. A client file that is absent, unreadable or holds another key does not stop
 * the rename; the result says why none was written.
 */
#include "core/enrolment/rename_client.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <vector>

#include "core/common/escape.h"
#include "core/common/file_read.h"
#include "core/enrolment/client_edit.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/enrolment/export_payload.h"
#include "core/enrolment/new_client.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/read_back.h"
#include "core/server_config/loader.h"
#include "core/server_config/toml_text.h"

namespace corvane {

Result<SecretString> rename_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index,
                                      const std::string& new_id) {
  // `index` is not checked here: it must be a position in doc.peers, as select_entry gives.
  const PeerRecord& entry = doc.peers[index];
  if (!entry.peer_id.present() || !entry.peer_id.span)
    return fail(fmt::format("Cannot rename peer '{}' in {}: its peer_id value cannot be located; edit the file by hand",
                            escaped(entry.peer_id.value, EscapeStyle::Display), config_path));
  // The span takes in the quotes, so the replacement brings its own: 'a' renamed to b c becomes "b
  // c" in double quotes.
  const TextSpan at = *entry.peer_id.span;
  // The edited text must load and differ in that one id only before it may
  // be written.
  ServerDocument expected = doc;
  expected.peers[index].peer_id.value = new_id;
  return read_back(config_path,
                   apply_splices(doc.text.view(), {{at, SecretString("\"" + escape_toml_string(new_id) + "\"")}}),
                   expected, MustLoad::Yes);
}

Result<RenameResult> rename_client(const std::string& config_path, const std::string& peer_id,
                                   const std::string& new_id, const std::optional<std::string>& ip) {
  // The new id must name a client file, as every enrolled one does.
  auto new_name = client_file_name(new_id);
  if (!new_name) return std::unexpected(new_name.error());

  // Held from the read of server.toml to the last rename.
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  // Points into `locked`, as `entry` below does, so `locked` must outlive both.
  ServerConfig* const config = &locked->config;

  auto selected = select_entry(config->peers, peer_id, ip, config_path, MetadataRule::Valid);
  if (!selected) return std::unexpected(selected.error());
  const size_t* const index = &selected->index;
  const PeerRecord& entry = config->peers[*index];
  const std::string shown_old = escaped(peer_id, EscapeStyle::Display);
  const std::string shown_new = escaped(new_id, EscapeStyle::Display);
  auto refuse = [&](const std::string& why) {
    return fail(fmt::format("Cannot rename peer '{}' to '{}': {}", shown_old, shown_new, why));
  };
  // Must come before the search for the new ID, which would otherwise find this same entry and
  // report it as another peer.
  if (new_id == peer_id) return refuse("it already has that ID");
  if (const auto others = peers_with_id(config->peers, new_id); !others.empty())
    return refuse(fmt::format("peer '{}' (IP {}) already exists in {}", shown_new, shown_address(*others.front()),
                              config_path));
  // lstat does not follow links, so a symbolic link of that name counts as taken even when its
  // target is gone.
  struct stat st;
  if (::lstat(new_name->c_str(), &st) == 0)
    return refuse(fmt::format("{} already exists", escaped(*new_name, EscapeStyle::Display)));

  auto new_text = rename_peer_text(config_path, locked->doc, *index, new_id);
  if (!new_text) return std::unexpected(new_text.error());

  RenameResult result{shown_address(entry), std::nullopt, {}, ""};
  ConfigChange change(config_path, locked->journal);
  JournalChange renamed_entry = journal_change("rename");
  renamed_entry["peer_id"] = new_id;
  renamed_entry["old_peer_id"] = peer_id;
  renamed_entry["ip_address"] = field_value(entry.ip_address);
  change.record(std::move(renamed_entry));
  // The key lives only in the old client file: the new one is written from
  // it, and the old one goes, only when it is the entry's.
  auto old_name = client_file_name(peer_id);
  // An old ID that makes no file name leaves nothing to look up; the empty FoundClientFile is then
  // not consulted, as the first branch below tests old_name.
  const FoundClientFile found = old_name ? find_client_file(*old_name, config->peers, entry) : FoundClientFile();
  const std::string kept = old_name ? "Kept client config " + escaped(*old_name, EscapeStyle::Display) : "";
  if (!old_name) {
    result.no_client_file = "No client config to rename: " + one_line(old_name.error());
  } else if (found.owner == ClientFileOwner::Absent) {
    result.no_client_file = fmt::format("No client config {} to rename", escaped(*old_name, EscapeStyle::Display));
  } else if (found.owner == ClientFileOwner::Unreadable) {
    result.no_client_file = fmt::format("{}: {}", kept, escaped(one_line(found.problem), EscapeStyle::Display));
  } else if (found.owner == ClientFileOwner::Another) {
    result.no_client_file = fmt::format("{}: it holds another key than peer '{}' has", kept, shown_old);
  } else {
    // The file moves with the operator's lines: only its id changes (and
    // what the server says, should that have gone stale). The payload is
    // the new file's.
    auto edited = edit_client_text(*old_name, found.text.view(), server_values(*config), new_id);
    // From here an error ends the whole rename before the commit, unlike the branches above, which
    // only leave the file alone.
    if (!edited) return std::unexpected(edited.error());
    // Parsing the edited text under its new name shows that it reads before it is staged. It gets
    // a copy, because `edited` itself is moved into the change below.
    auto renamed = parse_client_file(*new_name, SecretString(edited->view()));
    if (!renamed) return std::unexpected(renamed.error());
    auto payload = encode_export_payload(*renamed);
    if (!payload) return std::unexpected(payload.error());
    change.write_client_file(*new_name, std::move(*edited));
    change.delete_client_file(*old_name, found.public_key);
    result.client_config_path = *new_name;
    result.export_payload = std::move(*payload);
  }
  if (auto committed = change.commit(*new_text); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace corvane
