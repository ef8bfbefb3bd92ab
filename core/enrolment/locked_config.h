// server.toml as every writer of a peer holds it: under the directory lock,
// loaded, and with a rekey that a killed run left half-done settled first.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/files.h"
#include "core/server_config/loader.h"

namespace corvane {

struct LockedConfig {
  DirectoryLock lock;  // held until the writer's last write
  ServerConfig config;
};

Result<LockedConfig> lock_and_load(const std::string& config_path);

}  // namespace corvane
