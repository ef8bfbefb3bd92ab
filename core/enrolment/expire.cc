/*
 * Disables enabled entries whose expiry has passed, and keeps a marker beside the config while the
 * running server is still owed a reload. One pass over the parsed peers sorts them into disabled
 * and unjudged and gathers the text splices; these are then applied together, read back and
 * committed under one lock. The marker holds a token, which expire_peers hands out in its result.
 * Once the reload has succeeded, the caller passes that token to settle_owed_reload, which takes
 * the lock anew.
 */
#include "core/enrolment/expire.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>

#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/common/file_read.h"
#include "core/common/file_util.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_enabled.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

namespace {

// ".server.toml.reload-owed" beside the real file, where the lock is.
std::string owed_reload_path(const std::string& config_path) {
  return hidden_sibling(resolve_links(config_path), ".reload-owed");
}

// Unique to this run: the pid and the moment.
std::string new_token() {
  // Pid 4242 at 1700000000 seconds gives "4242 1700000000000000000" and a line feed. The line feed
  // is part of the token, since settling compares the whole file with it.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("{} {}\n", ::getpid(), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

template <class Peer>
Peer described(const PeerRecord& entry) {
  Peer peer;
  if (const std::string* id = entry.peer_id.get()) peer.peer_id = *id;
  if (const std::string* ip = entry.ip_address.get()) peer.ip_value = *ip;
  peer.ip_address = shown_address(entry);
  return peer;
}

}  // namespace

Result<ExpireResult> expire_peers(const std::string& config_path, Moment now, bool dry_run, bool owe_reload) {
  auto locked = lock_and_parse(config_path);
  if (!locked) return std::unexpected(locked.error());
  const ServerDocument* const doc = &locked->doc;
  // A view into the locked document: the splice offsets are places in this exact text, so the
  // document must stay alive and unchanged until the edit is made.
  const std::string_view text = doc->text.view();

  // One pass to choose, one edit, one read-back.
  ExpireResult result;
  std::vector<size_t> indices;
  std::vector<Splice> splices;
  for (size_t i = 0; i < doc->peers.size(); ++i) {
    const PeerRecord& entry = doc->peers[i];
    if (!entry.enabled.present() || !entry.enabled.value) continue;
    const PeerMetadata& meta = entry.metadata;
    if (meta.expiry_problem) {
      UnjudgedPeer peer = described<UnjudgedPeer>(entry);
      peer.problem = *meta.expiry_problem;
      result.unjudged.push_back(std::move(peer));
      continue;
    }
    if (!meta.expires || !meta.expires->passed(now)) continue;
    // An entry that cannot be edited is reported as unjudged and stays enabled, so that it does
    // not keep the others from being disabled.
    auto splice = enabled_splice(config_path, text, *doc, i, false);
    if (!splice) {
      UnjudgedPeer peer = described<UnjudgedPeer>(entry);
      peer.problem = one_line(splice.error());
      result.unjudged.push_back(std::move(peer));
      continue;
    }
    if (meta.problem)
      result.warnings.push_back(
          fmt::format("{} has invalid metadata: {}; that line was left as it is", entry_name(entry, i), *meta.problem));
    indices.push_back(i);
    if (*splice) splices.push_back(std::move(**splice));
    ExpiredPeer peer = described<ExpiredPeer>(entry);
    peer.expires = meta.expires->text;
    result.disabled.push_back(std::move(peer));
  }
  // The lists are complete by now. A dry run leaves before the marker is read or written, so its
  // owed_reload stays empty.
  if (dry_run) return result;

  const std::string owed = owed_reload_path(config_path);
  if (indices.empty()) {
    // An earlier disabling may still be owed.
    if (owe_reload)
      if (auto token = read_file_text(owed, LinkPolicy::Refuse); token) result.owed_reload = std::string(token->view());
    return result;
  }
  // The splices all carry offsets into the unedited text, so they go in together; applied one at a
  // time, each could shift the places of those after it.
  auto edited = apply_enabled_splices(config_path, text, *doc, indices, std::move(splices), false);
  if (!edited) return std::unexpected(edited.error());
  if (owe_reload) {
    // Owed before the commit, so that a kill right after it still owes it;
    // its temporary is server.toml's, which the lock sweeps.
    result.owed_reload = new_token();
    if (auto written = write_new_file(owed, *result.owed_reload, resolve_links(config_path)); !written)
      return std::unexpected(Error::wrap("Failed to write " + escaped(owed, EscapeStyle::Display), written.error()));
  }
  ConfigChange change(config_path, locked->journal);
  for (size_t i : indices) change.record(entry_change("expire", doc->peers[i]));
  if (auto committed = change.commit(*edited); !committed) {
    if (owe_reload) ::unlink(owed.c_str());
    return std::unexpected(committed.error());
  }
  return result;
}

Result<void> settle_owed_reload(const std::string& config_path, const std::string& token) {
  auto locked = lock_and_parse(config_path);
  if (!locked) return std::unexpected(locked.error());
  const std::string owed = owed_reload_path(config_path);
  auto current = read_file_text(owed, LinkPolicy::Refuse);
  // A marker that is gone or holds another token counts as success: the lock was free during the
  // reload, so a later run may have written its own.
  if (!current || current->view() != token) return {};
  if (auto removed = remove_file(owed); !removed)
    return std::unexpected(Error::wrap("Failed to remove " + escaped(owed, EscapeStyle::Display), removed.error()));
  return {};
}

}  // namespace corvane
