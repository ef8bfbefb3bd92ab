// gen-root: the identity key a passphrase gives.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct GenRoot {
  std::string mantra_file;
};

extern const Command kGenRootCommand;

}  // namespace corvane
