// Client files brought up to date with the server: their server key and
// endpoint edited where they stand, every other byte kept.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/journal/journal_record.h"
#include "core/server_config/loader.h"

namespace corvane {

struct RefreshedClient {
  std::string peer_id;
  std::string client_config_path;
  std::vector<std::string> changed;  // "server key", "endpoint" or both, in that order
};

struct SkippedClient {
  std::string peer_id;
  std::string reason;  // check's message for the file, one line, escaped for display
};

struct RefreshReport {
  std::vector<RefreshedClient> refreshed;
  size_t current = 0;
  std::vector<SkippedClient> skipped;
  bool dry_run = false;
};

// The caller holds the directory lock (LockedConfig from lock_and_load);
// `config` is server.toml as committed now. Empty `peer_ids`: every entry;
// an unknown id is an error before anything is written. A file is
// rewritten only when its key is the public_key of an entry of its peer id;
// every other one is left alone and reported as skipped. Each file is
// replaced atomically; a kill leaves every file old or new, and staged
// files the next writer installs.
Result<RefreshReport> refresh_client_files(const ServerConfig& config, const JournalState& journal,
                                           std::span<const std::string> peer_ids, bool dry_run);

class ConfigChange;

// The same, the files to rewrite given to `change` (for `config` as it is
// to be committed by it) instead of written.
Result<RefreshReport> plan_client_refresh(const ServerConfig& config, std::span<const std::string> peer_ids,
                                          ConfigChange& change);

}  // namespace corvane
