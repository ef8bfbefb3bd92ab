// set-client: an entry's expiry and note set under the directory lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/enrolment/peer_metadata_edit.h"

namespace corvane {

struct MetadataResult {
  std::string ip_address;               // for a line of output
  std::optional<std::string> expires;   // as written
  std::optional<std::string> note;
  bool changed = false;
};

// set-client: under the directory lock, the entry of `peer_id` (and `ip`,
// see select_peer) edited as above and server.toml replaced, when it
// changes.
Result<MetadataResult> set_peer_metadata(const std::string& config_path, std::string_view peer_id,
                                         const std::optional<std::string>& ip, const MetadataEdit& edit);

}  // namespace corvane
