// rotate-root: a new root identity in server.toml, every client file
// following.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/refresh_clients.h"
#include "core/server_config/bootstrap.h"
#include "core/server_config/server_document.h"

namespace corvane {

// The text with the root identity `root` in place of the old one: the
// identity_key and private_key values, every "# Public Identity ..." comment
// line and the [kdf] values (the section appended as bootstrap writes it
// when there is none). Refuses what it cannot edit with certainty
// and any result that does not read as meant, naming `config_path`.
Result<SecretString> rotate_root_text(const std::string& config_path, const ServerDocument& doc, const RootKeys& root);

// Under the directory lock, as set_endpoint. The keys are made by the
// caller, before the lock is taken.
struct RotateResult {
  RefreshReport refresh;
  std::optional<std::string> unfinished;  // see ServerChange
};
Result<RotateResult> rotate_root(const std::string& config_path, const RootKeys& root);

}  // namespace corvane
