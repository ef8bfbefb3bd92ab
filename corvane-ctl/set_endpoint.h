// set-endpoint: where clients connect, in server.toml and every client file.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct SetEndpoint : FollowUps {
  std::string endpoint;
  std::optional<uint16_t> public_port;
  bool no_public_port = false;
};

extern const Command kSetEndpointCommand;

}  // namespace corvane
