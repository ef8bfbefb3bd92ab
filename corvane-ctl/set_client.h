// set-client: a client's expiry and note changed in its entry of server.toml.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct SetClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
  std::optional<std::string> expires;  // as it is to be written
  bool no_expiry = false;
  std::optional<std::string> note;
  bool no_note = false;
};

extern const Command kSetClientCommand;

}  // namespace corvane
