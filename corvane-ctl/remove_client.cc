#include "corvane-ctl/remove_client.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/enrolment/remove_client.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

namespace {

void declare_remove_client(Arguments& arguments, RemoveClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
}

Result<void> run_remove_client(const std::string& config_path, const RemoveClient& args) {
  // A missing HTTP library must stop the run before anything is written.
  prepare_follow_ups(args);
  auto removed = remove_client(config_path, args.peer_id, args.ip);
  if (!removed) return std::unexpected(removed.error());

  print_line(fmt::format("✅ Removed peer '{}' (IP {}) from {}", escaped(args.peer_id, EscapeStyle::Display),
                         removed->ip_address, config_path));
  const std::string client_path = escaped(removed->client_config_path, EscapeStyle::Display);
  if (removed->client_file_deleted) print_line(fmt::format("✅ Deleted client config: {}", client_path));
  if (!removed->client_file_kept.empty())
    print_line(fmt::format("⚠️ Kept client config {}: {}", client_path,
                           escaped(removed->client_file_kept, EscapeStyle::Display)));
  if (removed->warning) print_line("⚠️ " + escaped(*removed->warning, EscapeStyle::Display));

  // As after an enrolment: the follow-ups report their own outcome and
  // never change ours; the reload goes out before the push.
  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kRemoveClientCommand = command<declare_remove_client, run_remove_client>(
    "remove-client", "Remove a client (Deletes its entry and its client config)");

}  // namespace corvane
