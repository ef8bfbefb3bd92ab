#include "corvane-ctl/commands.h"

namespace corvane {
// Placeholder until enrolment lands.
Result<void> run_add_client(const std::string&, const AddClient&) { return {}; }
}  // namespace corvane
