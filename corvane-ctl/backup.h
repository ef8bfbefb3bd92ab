// backup, backup-key and restore (one file each): encrypted backups of server.toml and the
// client configs, which the mantra alone restores.
// The argument records are declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane-ctl/cli.h"

namespace corvane {

struct BackupArgs {
  std::string output;
  std::vector<std::string> recipients;
  std::optional<std::string> keep;
  bool json = false;
};

struct BackupKeyArgs {
  bool identity = false;
  std::optional<std::string> mantra_file;
};

struct RestoreArgs {
  std::string archive;
  std::optional<std::string> mantra_file;
  std::optional<std::string> identity_file;
  bool dry_run = false;
  bool json = false;
};

extern const Command kBackupCommand;
extern const Command kBackupKeyCommand;
extern const Command kRestoreCommand;

}  // namespace corvane
