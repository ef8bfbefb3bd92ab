/*
 * Sends the control API requests and turns their outcomes into printed lines. POSTs go through
 * post_and_report, with post_config reading the file first when there is one to send; the GET
 * queries go through run_json_query, which prints the answer as laid-out JSON. A failed or refused
 * request is printed and is not an Error; run_json_query returns one when a successful answer has
 * a body that cannot be read or parsed.
 */
#include "corvane-ctl/control_api.h"

#include <functional>
#include <optional>

#include "core/common/escape.h"
#include "core/common/in_place.h"
#include "corvane-ctl/charset.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/http.h"
#include "corvane-ctl/json_layout.h"
#include "corvane-ctl/status_phrase.h"

namespace corvane {

namespace {

// 299 counts and 300 does not, so a redirect that reaches this point is reported as a failure.
bool is_success(int status) { return status >= 200 && status <= 299; }

// A URL from the command line, or an error quoting it, as the terminal shows it.
std::string shown(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// The body of a failure answer as text; empty when it could not be read.
std::string failure_body(const HttpResponse& response) {
  if (response.body_error) return "";
  return body_text(response.body, response.header("Content-Type").value_or(""));
}

// The line each outcome of a POST prints.
struct PostReport {
  std::string_view network_error;  // followed by the failure's description
  std::string_view success;
  // Called for an answer with a status outside 200 to 299, never when there was no answer.
  std::function<std::string(const HttpResponse&)> failure;
};

// The line and the result depend first on whether an answer came, then on its status; the body of
// a success is neither printed nor checked for a read error.
bool post_and_report(const std::string& url, const std::optional<std::string_view>& body, const PostReport& report) {
  HttpOutcome outcome = http_exchange(HttpMethod::Post, url, body);
  if (!outcome) {
    print_line(std::string(report.network_error) + shown(outcome.error().message));
    return false;
  }
  if (!is_success(outcome->status)) {
    print_line(report.failure(*outcome));
    return false;
  }
  print_line(std::string(report.success));
  return true;
}

// Sends the configuration file as it is on disk; nothing when it cannot be
// read.
bool post_config(const std::string& config_path, const std::string& url, const PostReport& report) {
  // A file that cannot be read ends the step here, before any request goes out.
  Result<SecretString> config = read_current_text(config_path);
  if (!config) {
    print_line("❌ Could not read " + config_path);
    return false;
  }
  // The body is a view into config, which stays alive until the exchange is over.
  return post_and_report(url, *config, report);
}

Result<void> run_json_query(const std::string& url, std::string_view failure_label) {
  HttpOutcome outcome = http_exchange(HttpMethod::Get, url);
  if (!outcome) {
    print_line("❌ Network error: " + shown(outcome.error().message));
    return {};
  }
  if (!is_success(outcome->status)) {
    print_line("❌ " + std::string(failure_label) + " (" + shown(url) + "): " + status_text(outcome->status));
    return {};
  }
  const std::string cause = "error decoding response body";
  // The status was a success by now, so a bad body is returned as an Error under one shared cause
  // instead of being printed.
  if (outcome->body_error) return fail(cause, {*outcome->body_error});
  Result<nlohmann::json> value = parse_json_value(outcome->body);
  if (!value) return std::unexpected(Error::wrap(cause, value.error()));
  print_line(json_layout(*value));
  return {};
}

}  // namespace

std::string join_control_url(std::string_view control_url, std::string_view path) {
  if (control_url.ends_with(path)) return std::string(control_url);
  while (control_url.ends_with('/')) control_url.remove_suffix(1);
  return std::string(control_url) + std::string(path);
}

void prepare_control_api() { ensure_http_loaded(); }

namespace {

Result<void> run_reload(const Reload& args) {
  const std::string& url = args.url;
  // The lambda holds url by reference, which works because it runs before post_and_report returns.
  // The bool is dropped, since the failure has already been printed.
  post_and_report(url, std::nullopt,
                  {"❌ Network error: ", "✅ Server reloaded",
                   [&](const HttpResponse& r) { return "❌ Reload failed (" + shown(url) + "): " + failure_body(r); }});
  return {};
}

Result<void> run_status(const Status& args) { return run_json_query(args.url, "Status check failed"); }

Result<void> run_peers(const Peers& args) { return run_json_query(args.url, "Peers check failed"); }

}  // namespace

Result<void> run_push(const std::string& config_path, const Push& args) {
  const std::string& url = args.url;
  post_config(config_path, url,
              {"❌ Network error: ", "✅ Server synced",
               [&](const HttpResponse& r) { return "❌ Sync failed (" + shown(url) + "): " + failure_body(r); }});
  return {};
}

bool reload_after_enrolment(const std::string& control_url) {
  // A module that cannot load stops the run before the step announces itself.
  ensure_http_loaded();
  print_line("🔄 Requesting server reload...");
  return post_and_report(join_control_url(control_url, "/reload"), std::nullopt,
                  {"❌ Failed to contact server for reload: ", "✅ Server reloaded", [](const HttpResponse& r) {
                     // Prints the status alone, where the reload command prints the answer's body.
                     return "⚠️ Server reload returned status: " + status_text(r.status);
                   }});
}

bool sync_after_enrolment(const std::string& config_path, const std::string& control_url) {
  ensure_http_loaded();
  // Announced before the file is read, so a read failure prints its line under this one.
  print_line("🔄 Syncing config to server...");
  // The file enrolment has just written, new entry included.
  return post_config(config_path, join_control_url(control_url, "/sync"),
              {"❌ Failed to contact server for sync: ", "✅ Server synced", [](const HttpResponse& r) {
                 return "⚠️ Server sync returned status: " + status_text(r.status);
               }});
}

namespace {

// One template declares the same option for the four records; each supplies its own default
// through its url member.
template <class Request>
void declare_control_url(Arguments& arguments, Request& args) {
  arguments.defaulted("--url", args.url, "URL", "Control API URL");
}

}  // namespace

constinit const Command kReloadCommand =
    command<declare_control_url<Reload>, run_reload>("reload", "Reload server configuration via internal API");
constinit const Command kStatusCommand =
    command<declare_control_url<Status>, run_status>("status", "Show server status via internal API");
constinit const Command kPeersCommand =
    command<declare_control_url<Peers>, run_peers>("peers", "Show connected peers via internal API");
// Unlike the three rows above, this one's run function takes the configuration path as well as its
// record.
constinit const Command kPushCommand =
    command<declare_control_url<Push>, run_push>("push", "Push local server.toml to remote server");

}  // namespace corvane
