// disable-client and enable-client: a client's entry in server.toml switched off or on.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct SetClientEnabled : FollowUps {
  std::string peer_id;
  bool enabled = false;
  std::optional<std::string> ip;
  // enable-client only: a new expiry set in the same write.
  std::optional<std::string> expires;  // as it is to be written
  bool no_expiry = false;
};

extern const Command kDisableClientCommand;
extern const Command kEnableClientCommand;

}  // namespace corvane
