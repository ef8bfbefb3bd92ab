// history: the changes recorded in server.toml.journal.
#pragma once

#include "corvane-ctl/cli.h"

namespace corvane {

extern const Command kHistoryCommand;

}  // namespace corvane
