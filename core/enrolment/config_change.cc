#include "core/enrolment/config_change.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/common/escape.h"
#include "core/common/file_change.h"
#include "core/common/file_util.h"
#include "core/common/in_place.h"
#include "core/common/notice.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/client_review.h"
#include "core/enrolment/peer_selection.h"
#include "core/identity/hex.h"
#include "core/journal/journal.h"

namespace corvane {

namespace {

std::string shown(const std::string& path) { return escaped(path, EscapeStyle::Display); }

// The client file a staged name stands for, and the peer id it belongs to.
struct StagedFor {
  std::string client_path;
  std::string peer_id;
  bool removal = false;
};

std::optional<StagedFor> staged_for(const std::string& staged) {
  const std::string name = base_name(staged);
  const std::string dir = staged.size() > name.size() ? staged.substr(0, staged.size() - name.size()) : "";
  auto take = [&](std::string_view suffix, bool removal) -> std::optional<StagedFor> {
    const std::string client = name.substr(1, name.size() - 1 - suffix.size());
    if (!std::string_view(client).ends_with(kClientFileSuffix)) return std::nullopt;
    return StagedFor{dir + client, client.substr(0, client.size() - kClientFileSuffix.size()), removal};
  };
  if (name.ends_with(".staged")) return take(".staged", false);
  if (name.ends_with(".remove")) return take(".remove", true);
  // An earlier version's staged rekey: ".PEER.rekey.toml".
  constexpr std::string_view kRekey = ".rekey.toml";
  if (name.ends_with(kRekey)) {
    const std::string peer = name.substr(1, name.size() - 1 - kRekey.size());
    return StagedFor{dir + peer + std::string(kClientFileSuffix), peer, false};
  }
  return std::nullopt;
}

// Deletes the client file at `path` if it is there and holds `key`.
Result<void> remove_if_it_holds(const std::string& path, const std::string& key) {
  const FoundClientFile found = read_found_client_file(path);
  if (found.public_key.empty() || found.public_key != key) return {};
  return remove_file(path);
}

bool entry_of_peer_holds(std::span<const PeerRecord> peers, std::string_view peer_id, std::string_view key) {
  for (const PeerRecord& peer : peers) {
    const std::string* id = peer.peer_id.get();
    if (id && *id == peer_id && has_public_key(peer, key)) return true;
  }
  return false;
}

// What staged files are settled against: server.toml as it stands.
struct Committed {
  std::span<const PeerRecord> peers;
  ServerValues server;
};

// Whether a staged client file belongs to the change server.toml holds: an
// entry of its peer holds its key, and it carries the server's key and
// endpoint (a file a server change staged is not yet that server's before
// server.toml is replaced).
bool is_committed(const std::string& staged, const StagedFor& what, const Committed& now) {
  const FoundClientFile found = find_client_file(staged, now.peers, what.peer_id);
  return found.owner == ClientFileOwner::Entry && found.client->peer_id == what.peer_id &&
         carries_server(now.server, *found.client);
}

// Completes or discards one staged file of a change a killed run left.
Result<void> settle(const std::string& staged, const Committed& now) {
  const std::span<const PeerRecord> peers = now.peers;
  const std::optional<StagedFor> what = staged_for(staged);
  if (!what) return {};
  auto failed = [&](const Error& e) {
    return std::unexpected(Error::wrap("Failed to complete the interrupted change of " + shown(what->client_path), e));
  };
  if (what->removal) {
    auto marker = read_file_text(staged, LinkPolicy::Refuse);
    const std::string key = marker ? std::string(marker->view()) : std::string();
    // The change reached server.toml when no entry of the peer has the key.
    if (is_hex_of_size(key, 32) && !entry_of_peer_holds(peers, what->peer_id, key))
      if (auto removed = remove_if_it_holds(what->client_path, key); !removed) return failed(removed.error());
  } else if (is_committed(staged, *what, now)) {
    if (auto installed = install_staged_file(staged, what->client_path); !installed) return failed(installed.error());
    return {};
  }
  if (auto removed = remove_file(staged); !removed)
    return std::unexpected(Error::wrap("Failed to remove " + shown(staged), removed.error()));
  return {};
}

// The client file a note of unsettled staged files stands for.
std::string noted_client(const std::string& note) {
  constexpr std::string_view kSuffix = ".unsettled";
  const std::string name = base_name(note);
  return note.substr(0, note.size() - name.size()) + name.substr(1, name.size() - 1 - kSuffix.size());
}

// Notes beside the client file why its staged files could not be settled,
// for check, and tells the operator; the change at hand goes on.
void note_unsettled(const std::string& client_path, const Error& error) {
  const std::string why = one_line(error);
  (void)write_new_file(unsettled_name(client_path), why + "\n", client_path);
  notice(escaped(why, EscapeStyle::Display) + "; the next change tries again");
}

// Settles every staged file killed runs left: installs before deletions, so
// that a key never lives in a staged file alone once its old file is gone.
// One that cannot be settled (a file that cannot be deleted) is noted and
// left for the next writer; it blocks no other change.
void settle_all(const DirectoryLock& lock, const ServerConfig& config) {
  // The server's key costs a scalar multiplication: only when there is
  // something to settle.
  if (lock.staged().empty() && lock.unsettled().empty()) return;
  const Committed now{config.peers, server_values(config)};
  std::vector<const std::string*> order;
  for (bool removals : {false, true})
    for (const std::string& staged : lock.staged()) {
      const std::optional<StagedFor> what = staged_for(staged);
      if (what && what->removal == removals) order.push_back(&staged);
    }
  std::vector<std::string> unsettled;
  for (const std::string* staged : order) {
    if (auto settled = settle(*staged, now); !settled) {
      const std::string client = staged_for(*staged)->client_path;
      note_unsettled(client, settled.error());
      unsettled.push_back(client);
    }
  }
  // A note whose client file is settled now goes with it.
  for (const std::string& note : lock.unsettled())
    if (std::find(unsettled.begin(), unsettled.end(), noted_client(note)) == unsettled.end()) ::unlink(note.c_str());
}

Result<DirectoryLock> take_lock(const std::string& config_path) {
  auto lock = DirectoryLock::acquire(config_path);
  if (!lock) return std::unexpected(Error::wrap("Failed to lock the directory of " + config_path, lock.error()));
  return lock;
}

}  // namespace

Result<LockedConfig> lock_and_load(const std::string& config_path) {
  auto lock = take_lock(config_path);
  if (!lock) return std::unexpected(lock.error());
  auto text = read_current_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  auto doc = parse_server_document(std::move(*text));
  if (!doc) return std::unexpected(doc.error());
  auto config = server_config_from(*doc);
  if (!config) return std::unexpected(config.error());
  settle_all(*lock, *config);
  auto journal = open_journal(config_path, doc->text.view());
  if (!journal) return std::unexpected(journal.error());
  return LockedConfig{std::move(*lock), std::move(*doc), std::move(*config), std::move(*journal)};
}

Result<LockedDocument> lock_and_parse(const std::string& config_path) {
  auto lock = take_lock(config_path);
  if (!lock) return std::unexpected(lock.error());
  auto text = read_file_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  if (!lock->staged().empty() || !lock->unsettled().empty()) {
    // Staged files are settled against the entries as they are; a file
    // that does not load leaves them for a later writer.
    if (auto config = parse_server_config(*text); config) settle_all(*lock, *config);
  }
  auto journal = open_journal(config_path, text->view());
  if (!journal) return std::unexpected(journal.error());
  auto doc = parse_server_document(std::move(*text));
  if (!doc) return std::unexpected(doc.error());
  return LockedDocument{std::move(*lock), std::move(*doc), std::move(*journal)};
}

Result<LockedForRestore> lock_for_restore(const std::string& config_path) {
  auto lock = take_lock(config_path);
  if (!lock) return std::unexpected(lock.error());
  struct stat st {};
  if (::lstat(config_path.c_str(), &st) == 0) {
    if (auto text = read_file_text(config_path); text) {
      if (auto config = parse_server_config(*text); config) settle_all(*lock, *config);
      (void)open_journal(config_path, text->view());
    }
    return LockedForRestore{std::move(*lock), true, {}};
  }
  for (const std::string& staged : lock->staged()) ::unlink(staged.c_str());
  for (const std::string& note : lock->unsettled()) ::unlink(note.c_str());
  auto journal = open_journal(config_path, std::nullopt);
  if (!journal) return std::unexpected(journal.error());
  return LockedForRestore{std::move(*lock), false, std::move(*journal)};
}

nlohmann::ordered_json field_value(const Field<std::string>& field) {
  return field.get() ? nlohmann::ordered_json(*field.get()) : nlohmann::ordered_json(nullptr);
}

JournalChange entry_change(std::string_view action, const PeerRecord& entry) {
  JournalChange change = journal_change(action);
  change["peer_id"] = field_value(entry.peer_id);
  change["ip_address"] = field_value(entry.ip_address);
  return change;
}

void ConfigChange::write_client_file(std::string path, SecretString text) {
  writes_.push_back({std::move(path), std::move(text)});
}

void ConfigChange::delete_client_file(std::string path, std::string public_key) {
  removals_.push_back({std::move(path), std::move(public_key)});
}

Result<void> ConfigChange::stage(std::vector<std::string>& staged) {
  // What stands at each client file's name must let it be replaced, before
  // anything is written.
  for (const Write& w : writes_)
    if (auto ok = check_replaceable(w.path, LinkPolicy::Refuse); !ok) return std::unexpected(ok.error());
  // Only what this run wrote is listed for removal: a refused link or file
  // at a staged name is left as it is.
  for (const Write& w : writes_) {
    std::string name = staged_name(w.path);
    if (auto written = write_new_file(name, w.text, w.path); !written)
      return std::unexpected(Error::wrap("Failed to write " + shown(name), written.error()));
    staged.push_back(std::move(name));
  }
  return {};
}

void ConfigChange::sync_staged(bool client_files, bool journal) const {
  // One flush for both where they share the directory.
  const std::string journal_dir = staged_directory(journal_);
  if (client_files) sync_directory(".");
  if (journal && !(client_files && journal_dir == ".")) sync_directory(journal_dir);
}

Result<void> ConfigChange::commit_client_files() {
  std::vector<std::string> staged;
  auto abandon = [&](const Error& e) -> Result<void> {
    for (const std::string& s : staged) ::unlink(s.c_str());
    return std::unexpected(e);
  };
  if (auto ok = stage(staged); !ok) return abandon(ok.error());
  // server.toml stays as it is: the line records the hash it has.
  auto lines = stage_journal(journal_, records_, journal_.found);
  if (!lines) return abandon(lines.error());
  sync_staged(!staged.empty(), !lines->empty());
  for (size_t i = 0; i < writes_.size(); ++i)
    if (auto installed = install_staged_file(staged[i], writes_[i].path); !installed)
      return std::unexpected(Error::wrap(
          fmt::format("{} could not be replaced; the next change of {} completes it", shown(writes_[i].path),
                      config_path_),
          installed.error()));
  append_journal(journal_, *lines);
  return {};
}

Result<void> ConfigChange::commit(std::string_view config_text) {
  std::vector<std::string> staged;
  auto abandon = [&](const Error& e) -> Result<void> {
    for (const std::string& s : staged) ::unlink(s.c_str());
    return std::unexpected(e);
  };
  if (auto ok = stage(staged); !ok) return abandon(ok.error());
  for (const Removal& r : removals_) {
    std::string name = removal_name(r.path);
    if (auto written = write_new_file(name, r.public_key, r.path); !written)
      return abandon(Error::wrap("Failed to write " + shown(name), written.error()));
    staged.push_back(std::move(name));
  }
  auto lines = stage_journal(journal_, records_, sha256_hex(config_text));
  if (!lines) return abandon(lines.error());
  sync_staged(!staged.empty(), !lines->empty());

  // The commit point.
  if (auto written = replace_file(config_path_, config_text, ModePolicy::KeepExisting); !written) {
    discard_journal(journal_);
    return abandon(Error::wrap("Failed to write " + config_path_, written.error()));
  }
  committed_ = true;
  // Recorded before the client files are installed: they are the change's
  // own, which the next writer completes whatever happens here.
  append_journal(journal_, *lines);

  // What is left is settled by the next writer, or noted for check when it
  // cannot be.
  auto unfinished = [&](const std::string& path, const Error& e) {
    Error error = Error::wrap(fmt::format("{} was changed, but {} could not be; the next change of {} tries again",
                                          config_path_, shown(path), config_path_),
                              e);
    (void)write_new_file(unsettled_name(path), one_line(error) + "\n", path);
    return std::unexpected(std::move(error));
  };
  size_t i = 0;
  for (const Write& w : writes_) {
    if (auto installed = install_staged_file(staged[i++], w.path); !installed) return unfinished(w.path, installed.error());
  }
  for (const Removal& r : removals_) {
    if (auto removed = remove_if_it_holds(r.path, r.public_key); !removed) return unfinished(r.path, removed.error());
    if (auto removed = remove_file(staged[i++]); !removed) return unfinished(r.path, removed.error());
  }
  return {};
}

}  // namespace corvane
