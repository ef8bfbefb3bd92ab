#include <fmt/format.h>

#include <string>

#include "core/enrolment/peer_enabled.h"
#include "corvane-ctl/commands.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/control_api.h"

namespace corvane {

namespace {

void declare_peer_toggle(Arguments& arguments, SetClientEnabled& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  arguments.flag("--reload", args.reload, "Automatically reload the local server if running");
  arguments.flag("--sync", args.sync, "Automatically PUSH the config to a remote server");
  arguments.defaulted("--control-url", args.control_url, "CONTROL_URL", "Control API URL (for reload/sync)");
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
}

}  // namespace

void declare_disable_client(Arguments& arguments, SetClientEnabled& args) {
  args.enabled = false;
  declare_peer_toggle(arguments, args);
}

void declare_enable_client(Arguments& arguments, SetClientEnabled& args) {
  args.enabled = true;
  declare_peer_toggle(arguments, args);
}

Result<void> run_set_client_enabled(const std::string& config_path, const SetClientEnabled& args) {
  // A missing HTTP library must stop the run before anything is written.
  if (args.reload || args.sync) prepare_control_api();
  auto changed = set_peer_enabled(config_path, args.peer_id, args.enabled, args.ip);
  if (!changed) return std::unexpected(changed.error());

  if (*changed)
    print_line(fmt::format("✅ {} peer '{}' in {}", args.enabled ? "Enabled" : "Disabled", args.peer_id, config_path));
  else
    print_line(fmt::format("✅ Peer '{}' is already {} in {}", args.peer_id, args.enabled ? "enabled" : "disabled",
                           config_path));

  // As after an enrolment: the follow-ups report their own outcome and
  // never change ours; the reload goes out before the push.
  if (args.reload) reload_after_enrolment(args.control_url);
  if (args.sync) sync_after_enrolment(config_path, args.control_url);
  return {};
}

}  // namespace corvane
