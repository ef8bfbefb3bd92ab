// rotate-root: a new root identity from the mantra, in server.toml and every
// client file.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct RotateRoot : FollowUps {
  std::string mantra_file;
};

extern const Command kRotateRootCommand;

}  // namespace corvane
