// verify-root: whether a passphrase still gives the identity key in server.toml.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct VerifyRoot {
  std::string mantra_file;
};

extern const Command kVerifyRootCommand;

}  // namespace corvane
