// The command table that program entry parses and dispatches by. Each
// subcommand's argument record, flow and row are in its own file; adding
// one is its file and its row in the table (commands.cc).
#pragma once

#include <span>

#include "corvane-ctl/cli.h"

namespace corvane {

// The command table, in the order help lists it.
std::span<const Command> command_table();

}  // namespace corvane
