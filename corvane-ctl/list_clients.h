// list-clients: the clients in server.toml.
#pragma once

#include "corvane-ctl/cli.h"

namespace corvane {

extern const Command kListClientsCommand;

}  // namespace corvane
