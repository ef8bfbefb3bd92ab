#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until the flow lands.
Result<void> run_list_clients(const std::string&, const ListClients&) { return fail("list-clients is not available yet"); }
}  // namespace corvane
