#include "core/enrolment/peer_enabled.h"

#include <fmt/format.h>

#include <vector>

#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/read_back.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/server_config/server_document.h"

namespace corvane {

Result<SecretString> edit_peer_enabled(const std::string& config_path, std::string_view text,
                                       const ServerDocument& doc, size_t index, bool enabled) {
  const PeerRecord& entry = doc.peers[index];
  // An entry enabled past its expiry would be disabled again by the next
  // expire run without a word.
  if (const auto& expiry = entry.metadata.expires; enabled && expiry && expiry->passed(current_moment())) {
    const std::string id = escaped(entry.peer_id.get() ? *entry.peer_id.get() : std::string(), EscapeStyle::Display);
    return fail(fmt::format("Peer '{}' expired {}; give it a new date with enable-client {} --expires WHEN (or "
                            "--no-expiry)",
                            id, expiry->text, id));
  }
  return set_enabled_at(config_path, text, doc, index, enabled);
}

Result<SecretString> set_peer_enabled_text(const std::string& config_path, std::string_view text,
                                           std::string_view peer_id, bool enabled,
                                           const std::optional<std::string>& ip) {
  auto doc = parse_server_document(text);
  if (!doc) return std::unexpected(doc.error());
  // Taking access away never waits on a note that does not read.
  auto selected =
      select_entry(doc->peers, peer_id, ip, config_path, enabled ? MetadataRule::Valid : MetadataRule::Revoke);
  if (!selected) return std::unexpected(selected.error());
  return edit_peer_enabled(config_path, text, *doc, selected->index, enabled);
}

Result<std::optional<Splice>> enabled_splice(const std::string& config_path, std::string_view text,
                                             const ServerDocument& doc, size_t index, bool enabled) {
  const PeerRecord& entry = doc.peers[index];
  const std::string_view wanted = enabled ? "true" : "false";
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot set enabled of {} in {}: {}; edit the file by hand", entry_name(entry, index),
                            config_path, why));
  };
  if (entry.enabled.found != Found::Absent) {
    if (!entry.enabled.present()) return refuse("its enabled value is not true or false");
    if (entry.enabled.value == enabled) return std::nullopt;
    // The value's recorded place must hold the literal itself, or nothing
    // is written.
    const std::string_view current = entry.enabled.value ? "true" : "false";
    const auto& at = entry.enabled.span;
    if (!at || at->in(text) != current) return refuse("its enabled value cannot be located");
    return Splice{*at, SecretString(wanted)};
  }
  // The key goes after the entry's last key line, which is only certain
  // for a [[peers]] section holding plain keys.
  if (entry.form == PeerRecord::Form::InlineTable) return refuse("it is an inline table without an enabled key");
  if (!entry.header) return refuse("it has no [[peers]] header of its own");
  if (entry.has_sub_tables) return refuse("it has sub-tables or dotted keys and no enabled key");
  if (!entry.last_value_end) return refuse("its last key cannot be located");
  const size_t line_feed = text.find('\n', *entry.last_value_end);
  // The new line takes the line ending of the one before it.
  const bool crlf = line_feed != std::string_view::npos && line_feed > 0 && text[line_feed - 1] == '\r';
  const std::string line = fmt::format("enabled = {}{}", wanted, crlf ? "\r\n" : "\n");
  if (line_feed == std::string_view::npos) return Splice{TextSpan{text.size(), text.size()}, SecretString("\n" + line)};
  return Splice{TextSpan{line_feed + 1, line_feed + 1}, SecretString(line)};
}

Result<SecretString> set_enabled_at(const std::string& config_path, std::string_view text, const ServerDocument& doc,
                                    size_t index, bool enabled) {
  auto splice = enabled_splice(config_path, text, doc, index, enabled);
  if (!splice) return std::unexpected(splice.error());
  if (!*splice) return SecretString(text);
  const size_t indices[] = {index};
  std::vector<Splice> splices;
  splices.push_back(std::move(**splice));
  return apply_enabled_splices(config_path, text, doc, indices, std::move(splices), enabled);
}

Result<SecretString> apply_enabled_splices(const std::string& config_path, std::string_view text,
                                           const ServerDocument& doc, std::span<const size_t> indices,
                                           std::vector<Splice> splices, bool enabled) {
  ServerDocument expected = doc;
  for (size_t index : indices) expected.peers[index].enabled = with_value(doc.peers[index].enabled, enabled);
  return read_back(config_path, apply_splices(text, std::move(splices)), expected, MustLoad::No);
}

Result<ToggleResult> set_peer_enabled(const std::string& config_path, std::string_view peer_id, bool enabled,
                                      const std::optional<std::string>& ip, const MetadataEdit& metadata) {
  // Held from the read to the replacement, like an enrolment, so that the
  // two never overwrite each other.
  auto locked = lock_and_parse(config_path);
  if (!locked) return std::unexpected(locked.error());
  const SecretString before(locked->doc.text.view());
  const MetadataRule rule = enabled || !metadata.empty() ? MetadataRule::Valid : MetadataRule::Revoke;
  auto selected = select_entry(locked->doc.peers, peer_id, ip, config_path, rule);
  if (!selected) return std::unexpected(selected.error());
  // A new expiry goes in first, so that the check of the expiry sees it;
  // both reach the file in one write. The entries keep their order.
  std::optional<ServerDocument> with_metadata;
  if (!metadata.empty()) {
    auto text = edit_peer_metadata_text(config_path, before, locked->doc, selected->index, metadata);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_server_document(std::move(*text));
    if (!doc) return std::unexpected(doc.error());
    with_metadata = std::move(*doc);
  }
  const ServerDocument& doc = with_metadata ? *with_metadata : locked->doc;
  auto edited = edit_peer_enabled(config_path, doc.text, doc, selected->index, enabled);
  if (!edited) return std::unexpected(edited.error());
  ToggleResult result{*edited != before, std::move(selected->warning)};
  if (result.changed) {
    ConfigChange change(config_path, locked->journal);
    const PeerRecord& entry = locked->doc.peers[selected->index];
    // An entry already enabled whose expiry alone changes is a "set".
    const bool toggled = (entry.enabled.get() ? *entry.enabled.get() : true) != enabled;
    JournalChange toggle = entry_change(toggled ? (enabled ? "enable" : "disable") : "set", entry);
    record_metadata_change(toggle, entry.metadata, metadata);
    change.record(std::move(toggle));
    if (auto written = change.commit(*edited); !written) return std::unexpected(written.error());
  }
  return result;
}

}  // namespace corvane
