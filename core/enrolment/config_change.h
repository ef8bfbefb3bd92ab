// The one way a writer changes server.toml and the client files beside it.
//
// server.toml is the commit point. A change writes every client file it
// will install under a name of its own (".NAME.staged", flushed, 0600, never
// through a link) and marks every client file it will delete
// (".NAME.remove", holding the public key that file must hold), then
// replaces server.toml, then installs and deletes. Before the replacement, a
// failure removes what was staged and a kill leaves it for the next writer
// to discard; after it, the next writer completes the change. Which of the
// two a staged file belongs to is read from server.toml itself: a staged
// client file is installed when an entry of its peer id now holds its key,
// and a marked one is deleted when no entry of its peer id holds the key
// any more. So once the next writer has run, every entry's client file
// holds the entry's key, and no key of a removed entry is left.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/lock.h"
#include "core/common/secret.h"
#include "core/journal/journal_record.h"
#include "core/server_config/loader.h"
#include "core/server_config/server_document.h"

namespace corvane {

// server.toml as every writer holds it: under the directory lock, with the
// interrupted changes of killed runs completed or discarded, and loaded.
struct LockedConfig {
  DirectoryLock lock;  // held until the writer's last write
  ServerDocument doc;  // as parsed: what an edit's read-back starts from
  ServerConfig config;
  JournalState journal;
};

Result<LockedConfig> lock_and_load(const std::string& config_path);

// The same with the text only parsed, not validated as a whole, for
// writers that only edit it (disable-client, enable-client, set-client,
// expire): a file that does not load is reported by the edit's read-back.
struct LockedDocument {
  DirectoryLock lock;
  ServerDocument doc;  // doc.text is the file as read
  JournalState journal;
};

Result<LockedDocument> lock_and_parse(const std::string& config_path);

// The lock of a directory about to receive a restored server.toml. What a
// killed writer left is settled against server.toml when there is one;
// without one no change was ever committed there, so staged files and
// their notes are discarded. Returns whether server.toml (or anything at
// its name) stands there.
struct LockedForRestore {
  DirectoryLock lock;
  bool config_exists = false;
  JournalState journal;
};
Result<LockedForRestore> lock_for_restore(const std::string& config_path);

// A change of one entry for the journal: its action, peer_id and
// ip_address as the entry has them (null when not strings).
JournalChange entry_change(std::string_view action, const PeerRecord& entry);
// A string field's value, null when it is not one.
nlohmann::ordered_json field_value(const Field<std::string>& field);

class ConfigChange {
 public:
  // `journal` is what the lock holder found of the journal.
  ConfigChange(std::string config_path, const JournalState& journal)
      : config_path_(std::move(config_path)), journal_(journal) {}

  // One entry or server value the change makes, for the journal. A commit
  // records its changes in one line; one without any records nothing.
  void record(JournalChange change) { records_.push_back(std::move(change)); }

  // `text` becomes the client file `path` (in the current directory).
  void write_client_file(std::string path, SecretString text);
  // The client file `path` is deleted, if it holds `public_key`.
  void delete_client_file(std::string path, std::string public_key);

  // Stages, replaces server.toml with `config_text`, then installs. A
  // failure before the replacement changes nothing; one after it says that
  // the next writer completes the change.
  Result<void> commit(std::string_view config_text);

  // Whether server.toml was replaced: after a failed commit, whether the
  // change stands all the same (and only its client files are left to the
  // next writer).
  bool committed() const { return committed_; }

  // For a change of client files alone, each holding its entry's key: stages
  // them all, then installs them. server.toml is not touched; a kill leaves
  // the staged files, which the next writer installs (their keys are their
  // entries'). Only writes are allowed.
  Result<void> commit_client_files();

 private:
  struct Write {
    std::string path;
    SecretString text;
  };
  struct Removal {
    std::string path;
    std::string public_key;
  };
  // Flushes the directories of what was staged.
  void sync_staged(bool client_files, bool journal) const;
  // Writes every client file's staged copy, listing each in `staged`.
  Result<void> stage(std::vector<std::string>& staged);

  std::string config_path_;
  JournalState journal_;
  std::vector<JournalChange> records_;
  bool committed_ = false;
  std::vector<Write> writes_;
  std::vector<Removal> removals_;
};

}  // namespace corvane
