/*
 * Loads server.toml and the state of its directory, runs the core check over both and prints the
 * findings, errors before warnings, as JSON or as lines with a closing summary. Failing to load
 * either input is an error of the command itself, while a finding of error rank only makes the
 * result false.
 */
#include "corvane-ctl/check.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/enrolment/check.h"
#include "core/server_config/loader.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

std::string counted(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The optional keys are left out when the finding has no such value, rather than set to null.
nlohmann::ordered_json json_of(const Finding& finding) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["code"] = check_code_name(finding.code);
  object["message"] = finding.message;
  if (finding.peer_id) object["peer_id"] = *finding.peer_id;
  if (finding.ip_address) object["ip_address"] = *finding.ip_address;
  if (finding.file) object["file"] = *finding.file;
  return object;
}

void declare_check(Arguments& arguments, Check& args) {
  arguments.flag("--json", args.json, "Print the findings as JSON");
}

// Prints the findings on server.toml and the client files and returns
// whether none is an error; "no" is exit status 1 without an error report,
// the printed lines saying it all.
Result<bool> run_check(const std::string& config_path, const Check& args) {
  // Reads only: no lock, which would also clear other runs' temporaries.
  auto config = load_server_config(config_path);
  if (!config) return std::unexpected(config.error());
  auto directory = read_directory_state(config_path);
  if (!directory) return std::unexpected(directory.error());
  const CheckReport report = check_server_config(*config, *directory);

  // These point into report.findings, which is const and outlives both lists. Within each list the
  // findings keep their order in the report.
  std::vector<const Finding*> errors, warnings;
  for (const Finding& f : report.findings) (is_error(f.code) ? errors : warnings).push_back(&f);
  // Shared by both outputs, but an exhausted pool shows this text only in the summary; the JSON
  // has null instead.
  std::string next = "pool exhausted";
  if (report.next_address) {
    const Ipv4& ip = *report.next_address;
    next = fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
  }

  if (args.json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = errors.empty();
    out["peers"] = report.peers;
    out["enabled"] = report.enabled;
    out["next_address"] = report.next_address ? nlohmann::ordered_json(next) : nlohmann::ordered_json(nullptr);
    // Set before the loop so that a report without errors still has the key, as an empty array;
    // the warnings are treated alike.
    out["errors"] = nlohmann::ordered_json::array();
    for (const Finding* f : errors) out["errors"].push_back(json_of(*f));
    out["warnings"] = nlohmann::ordered_json::array();
    for (const Finding* f : warnings) out["warnings"].push_back(json_of(*f));
    print_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return errors.empty();
  }

  for (const Finding* f : errors) print_line("❌ " + f->message);
  for (const Finding* f : warnings) print_line("⚠️ " + f->message);
  print_line(fmt::format("✅ {}: {}, {} enabled, {}; {}, {}", directory->config_name,
                         counted(report.peers, "peer", "peers"), report.enabled,
                         report.next_address ? "next address " + next : next, counted(errors.size(), "error", "errors"),
                         counted(warnings.size(), "warning", "warnings")));
  // Warnings alone leave this true, so they do not change the exit status.
  return errors.empty();
}

}  // namespace

constinit const Command kCheckCommand =
    command<declare_check, run_check>("check", "Check server.toml and the client files for problems");

}  // namespace corvane
