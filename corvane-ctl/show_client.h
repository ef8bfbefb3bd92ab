// show-client: the export payload of an enrolled client.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <optional>
#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct ShowClient {
  std::string peer_id;
  bool qr = false;
  std::optional<std::string> qr_file;
  bool json = false;
};

extern const Command kShowClientCommand;

}  // namespace corvane
