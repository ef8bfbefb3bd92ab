// show-client: the export payload of an enrolled client.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct ShowClient {
  std::string peer_id;
  bool qr = false;
  bool json = false;
};

extern const Command kShowClientCommand;

}  // namespace corvane
