// disable-client / enable-client: one entry's `enabled` value edited in the
// text of server.toml, every other byte left as it is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/text_splice.h"
#include "core/server_config/server_document.h"

namespace corvane {

// The text with `enabled` of the one [[peers]] entry whose peer_id is
// `peer_id` (and whose ip_address is `ip`, when given; see select_peer) set
// to `enabled`: the value's own bytes replaced, or, when the
// entry has no such key, "enabled = ..." added after its last key line.
// Returns `text` itself when the value already is `enabled`. Refuses zero or
// several matching entries, an entry whose metadata does not read (when
// disabling, whose expiry does not read: see
// check_metadata_for_revocation), enabling
// an entry whose expiry has passed, a value that is not a boolean, and an entry
// without the key whose layout leaves no certain place to add it (an inline
// table, sub-tables or dotted keys). `config_path` names the file in
// messages.
Result<SecretString> set_peer_enabled_text(const std::string& config_path, std::string_view text,
                                           std::string_view peer_id, bool enabled,
                                           const std::optional<std::string>& ip = std::nullopt);

// The same for entry `index` of `doc` (parsed from `text`), chosen by the
// caller; no check of its metadata.
Result<SecretString> set_enabled_at(const std::string& config_path, std::string_view text, const ServerDocument& doc,
                                    size_t index, bool enabled);

// Its steps, for an edit of several entries at once: the splice that gives
// entry `index` the value (none when it has it already; refusals as above),
// and the splices of the entries `indices` applied in one edit with one
// read-back (every entry keeps its values, those edited but `enabled`).
Result<std::optional<Splice>> enabled_splice(const std::string& config_path, std::string_view text,
                                             const ServerDocument& doc, size_t index, bool enabled);
Result<SecretString> apply_enabled_splices(const std::string& config_path, std::string_view text,
                                           const ServerDocument& doc, std::span<const size_t> indices,
                                           std::vector<Splice> splices, bool enabled);

// The edit of set_peer_enabled_text for entry `index` of `doc`, parsed from
// `text`, chosen by the caller with the metadata rule.
Result<SecretString> edit_peer_enabled(const std::string& config_path, std::string_view text,
                                       const ServerDocument& doc, size_t index, bool enabled);

struct ToggleResult {
  bool changed = false;
  // Disabling an entry whose note alone does not read: which line was left.
  std::optional<std::string> warning;
};

// Under the configuration directory's lock: reads the file, edits it as
// above and replaces it atomically (mode kept). Reports whether it changed;
// an unchanged file is not rewritten. `metadata` is applied to the entry in
// the same write, before the check that an enabled entry has not expired.
Result<ToggleResult> set_peer_enabled(const std::string& config_path, std::string_view peer_id, bool enabled,
                              const std::optional<std::string>& ip = std::nullopt, const MetadataEdit& metadata = {});

}  // namespace corvane
