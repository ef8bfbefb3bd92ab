/*
 * Declares the options for the reload and sync that can follow a change, and runs them:
 * prepare_follow_ups belongs before the change and run_follow_ups after it, both given the same
 * FollowUps.
 */
#include "corvane-ctl/follow_ups.h"

#include "corvane-ctl/control_api.h"

namespace corvane {

void declare_follow_ups(Arguments& arguments, FollowUps& follow_ups) {
  arguments.flag("--reload", follow_ups.reload, "Automatically reload the local server if running");
  arguments.flag("--sync", follow_ups.sync, "Automatically PUSH the config to a remote server");
  arguments.defaulted("--control-url", follow_ups.control_url, "CONTROL_URL", "Control API URL (for reload/sync)");
}

void prepare_follow_ups(const FollowUps& follow_ups) {
  if (follow_ups.reload || follow_ups.sync) prepare_control_api();
}

FollowUpOutcome run_follow_ups(const std::string& config_path, const FollowUps& follow_ups) {
  FollowUpOutcome outcome;
  if (follow_ups.reload) {
    outcome.reloaded = reload_after_enrolment(follow_ups.control_url);
    outcome.ok = outcome.reloaded;
  }
  // A failed reload does not hold back the sync, and a sync that succeeds leaves `ok` false.
  if (follow_ups.sync && !sync_after_enrolment(config_path, follow_ups.control_url)) outcome.ok = false;
  return outcome;
}

}  // namespace corvane
