#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until the flow lands.
Result<void> run_set_client_enabled(const std::string&, const SetClientEnabled&) {
  return fail("enable-client/disable-client are not available yet");
}
}  // namespace corvane
