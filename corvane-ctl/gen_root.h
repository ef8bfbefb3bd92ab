// gen-root: the identity key a passphrase gives.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>
#include <string_view>

#include "core/identity/kdf_params.h"
#include "corvane-ctl/cli.h"

namespace corvane {

struct GenRoot {
  std::string mantra_file;
};

extern const Command kGenRootCommand;

// The public key and the parameters, in the nine lines gen-root prints for
// safekeeping.
void print_root_identity(std::string_view public_hex, const KdfParams& kdf);

}  // namespace corvane
