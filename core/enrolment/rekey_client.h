// rekey-client: a peer's new key pair, in its entry's public_key and in its
// client file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/add_client.h"
#include "core/server_config/server_document.h"

namespace corvane {

// doc.text with the public_key value of entry `index` set to
// `public_key`: only the bytes between the value's quotes change. Refuses an
// entry without a string public_key and a result that does not load or
// differs from the old one in anything but that key. `config_path` names
// the file in messages.
Result<SecretString> rekey_peer_text(const std::string& config_path, const ServerDocument& doc, size_t index,
                                     std::string_view public_key);

// Under the directory lock: loads server.toml, selects the entry (see
// select_peer), makes a key pair and writes both files in the order
// config_change.h explains. The result's client file is the peer's, written
// as add-client writes one for this server.
Result<EnrolmentResult> rekey_client(const std::string& config_path, const std::string& peer_id,
                                     const std::optional<std::string>& ip);

}  // namespace corvane
