// rekey-client: a client given a new key.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct RekeyClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
  bool qr = false;
  std::optional<std::string> qr_file;
};

extern const Command kRekeyClientCommand;

}  // namespace corvane
