// remove-client: a client's entry and client config deleted.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct RemoveClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
};

extern const Command kRemoveClientCommand;

}  // namespace corvane
