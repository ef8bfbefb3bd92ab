// refresh-clients: client files brought up to date with server.toml.
// The argument record is declared here for the unit tests of the parse.
#pragma once

#include <string>
#include <vector>

#include "core/enrolment/refresh_clients.h"
#include "corvane-ctl/cli.h"

namespace corvane {

struct RefreshClients {
  std::vector<std::string> peer_ids;
  bool dry_run = false;
  bool json = false;
};

// The "✅ Refreshed client config: ..." and "⚠️ " lines and the
// "✅ {} client configs refreshed, {} already current" summary.
void print_refresh_report(const RefreshReport& report);

extern const Command kRefreshClientsCommand;

}  // namespace corvane
