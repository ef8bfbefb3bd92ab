#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until server configuration lands.
Result<void> run_bootstrap(const std::string&, const Bootstrap&) { return {}; }
}  // namespace corvane
