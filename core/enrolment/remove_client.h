// remove-client: one [[peers]] table taken out of server.toml as text, and
// the peer's client file deleted when it is that entry's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"

namespace corvane {

// doc.text without the bytes of entry `index` (its `removal`
// span), every other byte kept. Refuses an entry that is not a [[peers]]
// table of its own or has sub-tables, and a result that does not load or
// does not hold exactly the other entries. `config_path` names the file in
// messages.
Result<SecretString> remove_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index);

struct RemovalResult {
  std::string ip_address;
  std::string client_config_path;
  bool client_file_deleted = false;
  // Why a client file that is there was kept; empty when none was.
  std::string client_file_kept;
  // The entry's note did not read (see check_metadata_for_revocation).
  std::optional<std::string> warning;
};

// Under the directory lock: loads server.toml, selects the entry (see
// select_peer), replaces server.toml without it, then deletes the client
// file if it holds that entry's key.
Result<RemovalResult> remove_client(const std::string& config_path, const std::string& peer_id,
                                    const std::optional<std::string>& ip);

}  // namespace corvane
