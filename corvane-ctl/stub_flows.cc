// Temporary: every flow succeeds until its subsystem lands.
#include "corvane-ctl/commands.h"

namespace corvane {
// An empty Result<void> is success, so callers go on as if the work were done. The parameters are
// unnamed because nothing reads them; only this flow takes no config path.
Result<void> run_gen_root(const GenRoot&) { return {}; }
Result<void> run_bootstrap(const std::string&, const Bootstrap&) { return {}; }
Result<void> run_add_client(const std::string&, const AddClient&) { return {}; }
Result<void> run_reload(const std::string&) { return {}; }
Result<void> run_status(const std::string&) { return {}; }
Result<void> run_peers(const std::string&) { return {}; }
Result<void> run_push(const std::string&) { return {}; }
}  // namespace corvane
