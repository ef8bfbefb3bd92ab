// rename-client: a peer's entry under a new id, and its client file under
// the new name, with the same key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"

namespace corvane {

// doc.text with the peer_id value of entry `index` written anew
// as add-client writes one for `new_id`: only the value's bytes change.
// Refuses an entry whose peer_id value cannot be located and a result that
// does not load or differs from the old one in anything but that id.
// `config_path` names the file in messages.
Result<SecretString> rename_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index,
                                      const std::string& new_id);

struct RenameResult {
  std::string ip_address;  // for a line of output (see shown_address)
  // NEW_ID.client.toml and its payload, when the old client file held the
  // entry's key; otherwise `no_client_file` says why none was written
  // ("Kept client config a.client.toml: ..." when the old one stays).
  std::optional<std::string> client_config_path;
  SecretString export_payload;
  std::string no_client_file;
};

// Under the directory lock: loads server.toml, selects the entry (see
// select_peer), refuses a `new_id` that add-client would refuse, that
// another entry has, or whose client file exists, and writes server.toml
// and the client files in the order config_change.h explains.
Result<RenameResult> rename_client(const std::string& config_path, const std::string& peer_id,
                                   const std::string& new_id, const std::optional<std::string>& ip);

}  // namespace corvane
