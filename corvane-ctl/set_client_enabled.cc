/*
 * Switches one peer's entry in server.toml off or on, both commands sharing one run function. Each
 * command's declare function fixes the enabled flag before registering the options, so the run
 * function needs no other sign of which command was given. It prepares the follow-ups, edits the
 * entry, reports the outcome and then starts the follow-ups; a failed edit returns its error
 * before they run.
 */
#include "corvane-ctl/set_client_enabled.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/enrolment/peer_enabled.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"
#include "corvane-ctl/metadata_options.h"

namespace corvane {

namespace {

void declare_peer_toggle(Arguments& arguments, SetClientEnabled& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
}

void declare_disable_client(Arguments& arguments, SetClientEnabled& args) {
  args.enabled = false;
  declare_peer_toggle(arguments, args);
}

void declare_enable_client(Arguments& arguments, SetClientEnabled& args) {
  args.enabled = true;
  declare_peer_toggle(arguments, args);
  arguments.checked("--expires", args.expires, "WHEN", kExpiresHelp, convert_expires);
  arguments.flag("--no-expiry", args.no_expiry, "Remove the expiry: access does not end by itself");
  arguments.exclusive("--expires", "--no-expiry");
}

Result<void> run_set_client_enabled(const std::string& config_path, const SetClientEnabled& args) {
  // A missing HTTP library must stop the run before anything is written.
  prepare_follow_ups(args);
  MetadataEdit metadata;
  if (args.expires) metadata.expires = args.expires;
  // Two levels of optional: an unset outer one means no expiry edit, a set outer one holding
  // nothing means removal, reported below as "never". disable-client declares neither option, so
  // its edit stays unset.
  if (args.no_expiry) metadata.expires = std::optional<std::string>();
  auto changed = set_peer_enabled(config_path, args.peer_id, args.enabled, args.ip, metadata);
  if (!changed) return std::unexpected(changed.error());

  // Escaped for the terminal only; the edit above got the ID as typed.
  const std::string peer_id = escaped(args.peer_id, EscapeStyle::Display);
  // An entry already in the wanted state is no error: only the wording differs, and the follow-ups
  // still run.
  if (changed->changed)
    print_line(fmt::format("✅ {} peer '{}' in {}", args.enabled ? "Enabled" : "Disabled", peer_id, config_path));
  else
    print_line(fmt::format("✅ Peer '{}' is already {} in {}", peer_id, args.enabled ? "enabled" : "disabled",
                           config_path));
  if (metadata.expires) print_line(fmt::format("   Expires: {}", args.expires ? *args.expires : "never"));
  if (changed->warning) print_line("⚠️ " + escaped(*changed->warning, EscapeStyle::Display));

  // As after an enrolment: the follow-ups report their own outcome and
  // never change ours; the reload goes out before the push.
  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kDisableClientCommand = command<declare_disable_client, run_set_client_enabled>(
    "disable-client", "Disable a client (Edits its entry in server.toml)");
constinit const Command kEnableClientCommand = command<declare_enable_client, run_set_client_enabled>(
    "enable-client", "Enable a client (Edits its entry in server.toml)");

}  // namespace corvane
