#include "corvane-ctl/expire.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/common/escape.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

void declare_expire(Arguments& arguments, Expire& args) {
  declare_follow_ups(arguments, args);
  arguments.flag("--dry-run", args.dry_run, "Only show which clients would be disabled; write nothing");
  arguments.flag("--json", args.json, "Print the result as one JSON object; other lines go to stderr");
}

Result<void> run_expire(const std::string& config_path, const Expire& args) {
  // A missing HTTP library must stop the run before anything is written.
  if (!args.dry_run) prepare_follow_ups(args);
  auto result = expire_peers(config_path, current_moment(), args.dry_run);
  if (!result) return std::unexpected(result.error());

  const size_t count = result->disabled.size();
  if (args.json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["disabled"] = nlohmann::ordered_json::array();
    for (const ExpiredPeer& peer : result->disabled) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      object["peer_id"] = peer.peer_id ? nlohmann::ordered_json(*peer.peer_id) : nlohmann::ordered_json(nullptr);
      object["ip_address"] = peer.ip_value ? nlohmann::ordered_json(*peer.ip_value) : nlohmann::ordered_json(nullptr);
      object["expires"] = peer.expires;
      out["disabled"].push_back(std::move(object));
    }
    out["dry_run"] = args.dry_run;
    print_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else {
    // A dry run's lines must not read as work done.
    for (const ExpiredPeer& peer : result->disabled)
      print_line(fmt::format("{} peer '{}' (IP {}): expired {}", args.dry_run ? "🔍 Would disable" : "✅ Disabled",
                             peer.peer_id ? escaped(*peer.peer_id, EscapeStyle::Display) : "(none)",
                             peer.ip_address, peer.expires));
    if (count == 0)
      print_line("✅ No enabled peer has expired");
    else if (args.dry_run)
      print_line(fmt::format("🔍 Dry run: {} expired peer{} would be disabled; nothing was written", count,
                             count == 1 ? "" : "s"));
    else
      print_line(fmt::format("✅ {} expired peer{} disabled", count, count == 1 ? "" : "s"));
  }

  std::optional<LinesToStandardError> aside;
  if (args.json) aside.emplace();
  for (const std::string& skipped : result->skipped)
    print_line("⚠️ " + escaped(skipped, EscapeStyle::Display));
  // The server needs to hear only of a change.
  if (!args.dry_run && count > 0) run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kExpireCommand = command<declare_expire, run_expire>(
    "expire", "Disable every client whose expiry has passed (Edits server.toml)");

}  // namespace corvane
