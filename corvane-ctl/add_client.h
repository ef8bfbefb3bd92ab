// add-client: a new client enrolled into server.toml.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct AddClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
  bool qr = false;
  std::optional<std::string> qr_file;
  bool json = false;
  bool if_missing = false;
  std::optional<std::string> expires;  // as given
  std::optional<std::string> note;
};

extern const Command kAddClientCommand;

}  // namespace corvane
