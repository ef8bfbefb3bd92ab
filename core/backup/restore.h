// Opening a backup and restoring it: everything in the archive is checked
// before anything is written, and it is written through the change
// protocol, server.toml last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/age_key.h"
#include "core/backup/tar.h"
#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// How the archive is opened: the mantra, or identities of the standard
// tool's format (`identity_file` names their file in messages).
struct BackupKey {
  std::optional<SecretString> mantra;
  std::vector<Key32> identities;
  std::string identity_file;
};

struct OpenedBackup {
  TarMember server;                    // server.toml
  std::optional<TarMember> journal;    // server.toml.journal
  std::vector<TarMember> clients;      // NAME.client.toml, in archive order
  std::string root_identity;           // of server.toml, lowercase hexadecimal
  std::string made;                    // RFC 3339, UTC
};

// Opens `archive` and checks all of it: every part authenticates, its
// members are the files a backup holds, server.toml loads (and, opened by
// mantra, holds the identity key the mantra gives), and every client file
// holds the key of an entry of its id.
Result<OpenedBackup> open_backup(std::string_view archive, const BackupKey& key);

// Writes an opened backup into the directory of `config_path`, which must
// hold neither server.toml nor any client file: the client files staged,
// server.toml written last as the commit point, under the directory lock.
Result<void> restore_backup(const std::string& config_path, const OpenedBackup& backup);

}  // namespace corvane
