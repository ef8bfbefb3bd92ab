/*
 * Rewrites the expiry and note comment lines of one peer entry, and decides whether an entry with
 * unreadable metadata may be acted on at all. A command first picks its entry by ID and address
 * under a metadata rule, which yields an index and perhaps a warning. The edit turns the request
 * into splices on the original text, then has the result read back against a copy of the document
 * that holds the intended values. The journal record is worked out separately, from the old
 * metadata and the same request.
 */
#include "core/enrolment/peer_metadata_edit.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/escape.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/text_splice.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/read_back.h"

namespace corvane {

namespace {

// The sentence is left open at the end: the callers append what to do about the line, or that it
// was left alone. An entry without a peer_id is called "An entry".
std::string invalid_metadata(const PeerRecord& entry, const std::string& config_path, std::string_view problem) {
  const std::string* id = entry.peer_id.get();
  return fmt::format("{} in {} has invalid metadata: {}",
                     id ? fmt::format("Peer '{}'", escaped(*id, EscapeStyle::Display)) : std::string("An entry"),
                     config_path, problem);
}

}  // namespace

Result<void> require_valid_metadata(const PeerRecord& entry, const std::string& config_path) {
  if (!entry.metadata.problem) return {};
  return fail(invalid_metadata(entry, config_path, *entry.metadata.problem) + "; fix or delete that line by hand");
}

Result<std::optional<std::string>> check_metadata_for_revocation(const PeerRecord& entry,
                                                                 const std::string& config_path) {
  const PeerMetadata& meta = entry.metadata;
  // This test has to come first. An expiry that does not read is reported in problem as well, so
  // with the order reversed it would pass as a mere warning.
  if (meta.expiry_problem)
    return fail(invalid_metadata(entry, config_path, *meta.expiry_problem) + "; fix or delete that line by hand");
  if (!meta.problem) return std::nullopt;
  // This is a success that carries text, not an error; the caller goes on and shows it to the
  // operator.
  return invalid_metadata(entry, config_path, *meta.problem) + "; that line was left as it is";
}

Result<SelectedEntry> select_entry(std::span<const PeerRecord> peers, std::string_view peer_id,
                                   const std::optional<std::string>& ip, const std::string& config_path,
                                   MetadataRule rule) {
  auto index = select_peer(peers, peer_id, ip, config_path);
  if (!index) return std::unexpected(index.error());
  if (rule == MetadataRule::Valid) {
    if (auto valid = require_valid_metadata(peers[*index], config_path); !valid) return std::unexpected(valid.error());
    return SelectedEntry{*index, std::nullopt};
  }
  auto warning = check_metadata_for_revocation(peers[*index], config_path);
  if (!warning) return std::unexpected(warning.error());
  // Empty when the metadata reads without trouble.
  return SelectedEntry{*index, std::move(*warning)};
}

Result<SecretString> edit_peer_metadata_text(const std::string& config_path, std::string_view text,
                                             const ServerDocument& doc, size_t index, const MetadataEdit& edit) {
  // The index is not checked here, so it must be below doc.peers.size(). The document must come
  // from this very text, because its spans are byte offsets into it.
  const PeerRecord& entry = doc.peers[index];
  if (auto valid = require_valid_metadata(entry, config_path); !valid) return std::unexpected(valid.error());
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot set the expiry or note of {} in {}: {}; edit the file by hand",
                            entry_name(entry, index), config_path, why));
  };
  if (entry.form != PeerRecord::Form::Table || !entry.header) return refuse("it is not a [[peers]] table of its own");
  const PeerMetadata& meta = entry.metadata;
  const std::string_view ending = meta.crlf ? "\r\n" : "\n";

  // A present line is replaced up to its own line ending, or deleted whole;
  // a new one goes right after the header line.
  std::vector<Splice> splices;
  // Handles one of the two lines. The outer optional of wanted says whether to touch the line, the
  // inner one whether it is to exist afterwards. An insert_order of 0 stands for the expiry and 1
  // for the note; it matters only when a line is added.
  auto apply = [&](const std::optional<std::optional<std::string>>& wanted, const std::optional<TextSpan>& at,
                   std::string (*render)(std::string_view), size_t insert_order) -> Result<void> {
    if (!wanted) return {};
    if (at) {
      if (!*wanted) {
        // The span includes the line ending, so no blank line remains.
        splices.push_back({*at, SecretString()});
        return {};
      }
      std::string_view line = at->in(text);
      size_t content = line.size();
      // Leaves the line's own ending outside the replaced span. For "# expires = 2030-01-01\r\n"
      // content goes from 24 to 23 to 22, and the two ending bytes stay in the text.
      if (line.ends_with('\n')) --content;
      if (content > 0 && line[content - 1] == '\r') --content;
      splices.push_back({TextSpan{at->begin, at->begin + content}, SecretString(render(**wanted))});
      return {};
    }
    // Deleting a line that is not there succeeds without a splice.
    if (!*wanted) return {};
    if (!meta.insert_at) return std::unexpected(refuse("its header is the last line of the file").error());
    // The expiry goes before the note: after an existing expiry line, a new
    // note; before an existing note line, a new expiry.
    size_t where = *meta.insert_at;
    if (insert_order == 1 && meta.expires_at) where = meta.expires_at->end;
    if (insert_order == 0 && meta.note_at) where = std::min(where, meta.note_at->begin);
    splices.push_back({TextSpan{where, where}, SecretString(render(**wanted) + std::string(ending))});
    return {};
  };
  if (auto ok = apply(edit.expires, meta.expires_at, expires_line, 0); !ok) return std::unexpected(ok.error());
  if (auto ok = apply(edit.note, meta.note_at, note_line, 1); !ok) return std::unexpected(ok.error());

  // Of a new expiry and a new note at one place, the expiry (given first)
  // comes first. The entry then reads the lines asked for, and no other
  // value anywhere changes.
  ServerDocument expected = doc;
  // Refers into the copy, so the assignments below change what is expected of this entry alone;
  // doc keeps the old values.
  PeerMetadata& meant = expected.peers[index].metadata;
  if (edit.expires) meant.expires = *edit.expires ? std::optional(Expiry{**edit.expires, {}}) : std::nullopt;
  if (edit.note) meant.note = *edit.note;
  meant.problem.reset();
  meant.expiry_problem.reset();
  return read_back(config_path, apply_splices(text, std::move(splices)), expected, MustLoad::No);
}

bool record_metadata_change(JournalChange& change, const PeerMetadata& before, const MetadataEdit& edit) {
  auto json_of = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  const std::optional<std::string> old_expires =
      before.expires ? std::optional<std::string>(before.expires->text) : std::nullopt;
  bool any = false;
  // A request that repeats the present value is not a change: writing 2030-01-01 over 2030-01-01
  // records nothing, and neither does deleting an absent expiry.
  if (edit.expires && *edit.expires != old_expires) {
    change["expires"] = json_of(*edit.expires);
    change["old_expires"] = json_of(old_expires);
    any = true;
  }
  if (edit.note && *edit.note != before.note) {
    change["note"] = json_of(*edit.note);
    change["old_note"] = json_of(before.note);
    any = true;
  }
  return any;
}

}  // namespace corvane
