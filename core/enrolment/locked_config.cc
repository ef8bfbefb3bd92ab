/*
 * Takes the directory lock before it loads the config, settles pending rekeys against the loaded
 * peers, and hands lock and config back together, so that the caller's edit rests on what was
 * read.
 */
#include "core/enrolment/locked_config.h"

#include <utility>

#include "core/enrolment/pending_rekey.h"

namespace corvane {

Result<LockedConfig> lock_and_load(const std::string& config_path) {
  auto lock = DirectoryLock::acquire(config_path);
  if (!lock) return std::unexpected(Error::wrap("Failed to lock the directory of " + config_path, lock.error()));
  auto config = load_server_config(config_path);
  if (!config) return std::unexpected(config.error());
  if (auto settled = settle_pending_rekeys(config->peers); !settled) return std::unexpected(settled.error());
  return LockedConfig{std::move(*lock), std::move(*config)};
}

}  // namespace corvane
