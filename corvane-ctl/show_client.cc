#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until the flow lands.
Result<void> run_show_client(const ShowClient&) { return fail("show-client is not available yet"); }
}  // namespace corvane
