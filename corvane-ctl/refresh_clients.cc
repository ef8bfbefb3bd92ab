/*
 * Brings client configs back in line with server.toml and reports what was done. The run step
 * loads the config under a lock, lets refresh_client_files do the work, and gives its report to
 * either the JSON or the text printer. If loading or refreshing fails, the error is returned and
 * no report is printed. The text printer is outside the unnamed namespace because rotate-root
 * prints the same kind of report.
 */
#include "corvane-ctl/refresh_clients.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/common/escape.h"
#include "core/enrolment/config_change.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

void declare_refresh_clients(Arguments& arguments, RefreshClients& args) {
  arguments.positionals("peer_id", args.peer_ids, "PEER_ID",
                        "Peer IDs whose client configs to refresh (default: every peer)");
  arguments.flag("--dry-run", args.dry_run, "Report what would be refreshed; write nothing");
  arguments.flag("--json", args.json, "Print the report as JSON");
}

void print_json(const RefreshReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Created up front so that a run with nothing refreshed still prints an empty array under this
  // key.
  out["refreshed"] = nlohmann::ordered_json::array();
  for (const RefreshedClient& r : report.refreshed)
    out["refreshed"].push_back(
        {{"peer_id", r.peer_id}, {"client_config_path", r.client_config_path}, {"changed", r.changed}});
  out["current"] = report.current;
  out["skipped"] = nlohmann::ordered_json::array();
  for (const SkippedClient& s : report.skipped)
    out["skipped"].push_back({{"peer_id", s.peer_id}, {"reason", s.reason}});
  out["dry_run"] = report.dry_run;
  // Paths can hold bytes that are not UTF-8; the default strict handler would throw on them, while
  // this one substitutes U+FFFD.
  print_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<void> run_refresh_clients(const std::string& config_path, const RefreshClients& args) {
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  auto report = refresh_client_files(locked->config, locked->journal, args.peer_ids, args.dry_run);
  if (!report) return std::unexpected(report.error());
  if (args.json)
    print_json(*report);
  else
    print_refresh_report(*report);
  return {};
}

}  // namespace

void print_refresh_report(const RefreshReport& report) {
  for (const RefreshedClient& r : report.refreshed) {
    std::string changed;
    // The separator goes in front of each name once the string has text, so "a" and "b" give "a,
    // b".
    for (const std::string& c : r.changed) changed += (changed.empty() ? "" : ", ") + c;
    print_line(fmt::format("✅ {}: {} ({})",
                           report.dry_run ? "Would refresh client config" : "Refreshed client config",
                           escaped(r.client_config_path, EscapeStyle::Display), changed));
  }
  for (const SkippedClient& s : report.skipped) print_line("⚠️ " + s.reason);
  // The count picks the plural: 1 gives "1 client config refreshed", 0 gives "0 client configs
  // refreshed".
  const size_t n = report.refreshed.size();
  print_line(fmt::format("✅ {} client config{} {}, {} already current", n, n == 1 ? "" : "s",
                         report.dry_run ? "to refresh" : "refreshed", report.current));
}

constinit const Command kRefreshClientsCommand = command<declare_refresh_clients, run_refresh_clients>(
    "refresh-clients", "Rewrite client configs that no longer match server.toml (server key, endpoint)");

}  // namespace corvane
