#include "corvane-ctl/commands.h"
#include "corvane-ctl/control_api.h"

namespace corvane {
// Placeholders until the control API client lands.
std::string join_control_url(std::string_view control_url, std::string_view path) {
  return std::string(control_url) + std::string(path);
}
void reload_after_enrolment(const std::string&) {}
void sync_after_enrolment(const std::string&) {}
Result<void> run_reload(const std::string&) { return {}; }
Result<void> run_status(const std::string&) { return {}; }
Result<void> run_peers(const std::string&) { return {}; }
Result<void> run_push(const std::string&) { return {}; }
}  // namespace corvane
