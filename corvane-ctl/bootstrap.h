// bootstrap: a new server.toml.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct Bootstrap {
  std::string endpoint;
  std::string mantra_file;
  bool force = false;
  std::optional<uint16_t> public_port;
};

extern const Command kBootstrapCommand;

}  // namespace corvane
