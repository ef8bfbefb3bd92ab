// rename-client: a client's entry and client file under a new peer id.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct RenameClient : FollowUps {
  std::string peer_id;
  std::string new_id;
  std::optional<std::string> ip;
  bool qr = false;
  std::optional<std::string> qr_file;
};

extern const Command kRenameClientCommand;

}  // namespace corvane
