#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until the flow lands.
Result<void> run_verify_root(const std::string&, const VerifyRoot&) { return fail("verify-root is not available yet"); }
}  // namespace corvane
