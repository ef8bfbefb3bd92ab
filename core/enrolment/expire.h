// expire: every enabled entry whose expiry has passed disabled in one edit
// under the directory lock, and the reload of the running server that such
// a disabling is owed until one has succeeded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/server_config/peer_metadata.h"

namespace corvane {

struct ExpiredPeer {
  std::optional<std::string> peer_id;
  std::string ip_address;               // for a line of output
  std::optional<std::string> ip_value;  // the ip_address string, when it is one
  std::string expires;
};

// An enabled entry whose expiry cannot be judged: its expiry line does not
// read (or another line looks like one), or its enabled value cannot be
// written.
struct UnjudgedPeer {
  std::optional<std::string> peer_id;
  std::string ip_address;
  std::optional<std::string> ip_value;
  std::string problem;
};

struct ExpireResult {
  std::vector<ExpiredPeer> disabled;
  std::vector<UnjudgedPeer> unjudged;
  // Disabled entries whose note line does not read (left as it is).
  std::vector<std::string> warnings;
  // A reload is owed for this or an earlier disabling (only with
  // `owe_reload`): the token that marks it, for settle_owed_reload.
  std::optional<std::string> owed_reload;
};

// Disables every enabled entry whose expiry has passed at `now`, judged by
// its expiry line alone (none with `dry_run`). With `owe_reload`, a
// disabling is recorded beside server.toml, in the same change, as owed to
// the running server, and an earlier one still owed is reported.
Result<ExpireResult> expire_peers(const std::string& config_path, Moment now, bool dry_run, bool owe_reload);

// After a reload that succeeded: the owed reload `token` is settled, unless
// a later run has owed another meanwhile.
Result<void> settle_owed_reload(const std::string& config_path, const std::string& token);

}  // namespace corvane
