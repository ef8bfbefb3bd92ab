// check: problems in server.toml and the client files.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include "corvane-ctl/cli.h"

namespace corvane {

struct Check {
  bool json = false;
};

extern const Command kCheckCommand;

}  // namespace corvane
