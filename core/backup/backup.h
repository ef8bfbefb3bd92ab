// A backup of a configuration directory: server.toml and every entry's
// client file in a tar, encrypted to the server's own backup key (and any
// further recipients), with what the mantra needs to open it again in a
// stanza of its own.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/backup/age_key.h"
#include "core/common/error.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/peer_metadata.h"

namespace corvane {

// The stanza's first argument; the standard tool skips it.
inline constexpr std::string_view kMantraStanza = "corvane-ctl/mantra";

// What the mantra stanza carries: nothing secret.
struct MantraStanza {
  KdfParams kdf;
  std::string root_identity;  // public, lowercase hexadecimal
  std::string made;           // RFC 3339, UTC
};

// The most a backup's files may hold together: restore refuses more.
inline constexpr size_t kMaxBackupContents = size_t{64} << 20;

struct Backup {
  std::string archive;  // the age file
  size_t clients = 0;
  std::string root_identity;
  std::vector<std::string> recipients;  // age1…, the server's own first
  std::vector<std::string> warnings;    // one line each: what was left out and why
};

// Under the directory lock (settling what a killed writer left): reads
// server.toml and the client file of every entry whose file holds its key,
// and encrypts them to the server's backup key and `extra` recipients.
Result<Backup> make_backup(const std::string& config_path, std::span<const AgeRecipient> extra, Moment now);

// The server's backup recipient, from server.toml.
Result<std::string> backup_recipient(const std::string& config_path);

// "corvane-backup-YYYYMMDDTHHMMSSZ.age", with "-N" before ".age" for N > 1.
std::string backup_file_name(Moment made, int n);

// Of the files in `dir` named as backup_file_name names them, every one but
// the newest `keep` (by the time in the name): the names deleted, or the
// lines saying why one could not be.
struct Pruned {
  std::vector<std::string> deleted;
  std::vector<std::string> warnings;
};
Pruned prune_backups(const std::string& dir, size_t keep);

}  // namespace corvane
