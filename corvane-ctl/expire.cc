#include "corvane-ctl/expire.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/common/escape.h"
#include "core/enrolment/expire.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

void declare_expire(Arguments& arguments, Expire& args) {
  declare_follow_ups(arguments, args);
  arguments.flag("--dry-run", args.dry_run, "Only show which clients would be disabled; write nothing");
  arguments.flag("--json", args.json, "Print the result as one JSON object; other lines go to stderr");
}

// One object a peer: its id and address as in server.toml, and `key`.
template <class Peer>
nlohmann::ordered_json peers_json(const std::vector<Peer>& peers, const char* key, std::string Peer::*value) {
  auto nullable = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Peer& peer : peers) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["peer_id"] = nullable(peer.peer_id);
    object["ip_address"] = nullable(peer.ip_value);
    object[key] = peer.*value;
    list.push_back(std::move(object));
  }
  return list;
}

nlohmann::ordered_json json_of(const ExpireResult& result, bool dry_run) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["disabled"] = peers_json(result.disabled, "expires", &ExpiredPeer::expires);
  // Only when there are any, so that a clean run's object stays as it was.
  if (!result.unjudged.empty()) out["not_judged"] = peers_json(result.unjudged, "problem", &UnjudgedPeer::problem);
  out["dry_run"] = dry_run;
  return out;
}

void print_text(const ExpireResult& result, bool dry_run) {
  const size_t count = result.disabled.size();
  // A dry run's lines must not read as work done.
  for (const ExpiredPeer& peer : result.disabled)
    print_line(fmt::format("{} peer '{}' (IP {}): expired {}", dry_run ? "🔍 Would disable" : "✅ Disabled",
                           peer.peer_id ? escaped(*peer.peer_id, EscapeStyle::Display) : "(none)", peer.ip_address,
                           peer.expires));
  for (const UnjudgedPeer& peer : result.unjudged)
    print_line(fmt::format("❌ Cannot judge the expiry of peer '{}' (IP {}): {}",
                           peer.peer_id ? escaped(*peer.peer_id, EscapeStyle::Display) : "(none)", peer.ip_address,
                           escaped(peer.problem, EscapeStyle::Display)));
  if (const size_t n = result.unjudged.size(); n > 0)
    print_line(fmt::format("❌ {} enabled peer{} could not be judged; fix {} by hand", n, n == 1 ? "" : "s",
                           n == 1 ? "its line" : "their lines"));
  if (count == 0 && result.unjudged.empty())
    print_line(fmt::format("{} No enabled peer has expired", dry_run ? "🔍" : "✅"));
  else if (count == 0)
    ;
  else if (dry_run)
    print_line(fmt::format("🔍 Dry run: {} expired peer{} would be disabled; nothing was written", count,
                           count == 1 ? "" : "s"));
  else
    print_line(fmt::format("✅ {} expired peer{} disabled", count, count == 1 ? "" : "s"));
}

// Exit status 1 without an error report when an expiry could not be
// judged or a reload or sync failed: the printed lines say which.
Result<bool> run_expire(const std::string& config_path, const Expire& args) {
  // A missing HTTP library must stop the run before anything is written.
  if (!args.dry_run) prepare_follow_ups(args);
  auto result = expire_peers(config_path, current_moment(), args.dry_run, args.reload);
  if (!result) return std::unexpected(result.error());

  if (args.json)
    print_line(json_of(*result, args.dry_run).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  else
    print_text(*result, args.dry_run);

  std::optional<LinesToStandardError> aside;
  if (args.json) aside.emplace();
  for (const std::string& warning : result->warnings) print_line("⚠️ " + escaped(warning, EscapeStyle::Display));
  bool ok = result->unjudged.empty();
  if (args.dry_run) return ok;
  // The server needs to hear only of a change, or of one it has not heard
  // of yet.
  FollowUps follow_ups = args;
  follow_ups.reload = args.reload && result->owed_reload;
  follow_ups.sync = args.sync && !result->disabled.empty();
  const FollowUpOutcome outcome = run_follow_ups(config_path, follow_ups);
  if (result->owed_reload && outcome.reloaded) {
    if (auto settled = settle_owed_reload(config_path, *result->owed_reload); !settled)
      print_line("⚠️ " + escaped(one_line(settled.error()), EscapeStyle::Display));
  } else if (result->owed_reload) {
    print_line("⚠️ The server still runs with the expired peers; the next expire --reload asks again");
  }
  return ok && outcome.ok;
}

}  // namespace

constinit const Command kExpireCommand = command<declare_expire, run_expire>(
    "expire", "Disable every client whose expiry has passed (Edits server.toml)");

}  // namespace corvane
