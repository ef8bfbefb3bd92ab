#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until the root identity lands.
Result<void> run_gen_root(const GenRoot&) { return {}; }
}  // namespace corvane
