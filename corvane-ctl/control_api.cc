#include "corvane-ctl/control_api.h"

#include "core/common/files.h"
#include "corvane-ctl/charset.h"
#include "corvane-ctl/commands.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/http.h"
#include "corvane-ctl/json_layout.h"
#include "corvane-ctl/status_phrase.h"

namespace corvane {

namespace {

const std::string kConfigPath = "server.toml";

bool is_success(int status) { return status >= 200 && status <= 299; }

// The body of a failure answer as text; empty when it could not be read.
std::string failure_body(const HttpResponse& response) {
  if (response.body_error) return "";
  return body_text(response.body, response.header("Content-Type").value_or(""));
}

Result<void> run_json_query(const std::string& url, std::string_view failure_label) {
  HttpOutcome outcome = http_exchange(HttpMethod::Get, url);
  if (!outcome) {
    print_line("❌ Network error: " + outcome.error());
    return {};
  }
  if (!is_success(outcome->status)) {
    print_line("❌ " + std::string(failure_label) + " (" + url + "): " + status_text(outcome->status));
    return {};
  }
  const std::string cause = "error decoding response body";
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

Result<void> run_reload(const std::string& url) {
  HttpOutcome outcome = http_exchange(HttpMethod::Post, url);
  if (!outcome)
    print_line("❌ Network error: " + outcome.error());
  else if (is_success(outcome->status))
    print_line("✅ Server reloaded");
  else
    print_line("❌ Reload failed (" + url + "): " + failure_body(*outcome));
  return {};
}

Result<void> run_status(const std::string& url) { return run_json_query(url, "Status check failed"); }

Result<void> run_peers(const std::string& url) { return run_json_query(url, "Peers check failed"); }

Result<void> run_push(const std::string& url) {
  Result<SecretString> config = read_file_text(kConfigPath);
  if (!config) {
    print_line("❌ Could not read server.toml");
    return {};
  }
  HttpOutcome outcome = http_exchange(HttpMethod::Post, url, *config);
  if (!outcome)
    print_line("❌ Network error: " + outcome.error());
  else if (is_success(outcome->status))
    print_line("✅ Server synced");
  else
    print_line("❌ Sync failed (" + url + "): " + failure_body(*outcome));
  return {};
}

void reload_after_enrolment(const std::string& control_url) {
  // A module that cannot load stops the run before the step announces itself.
  ensure_http_loaded();
  print_line("🔄 Requesting server reload...");
  HttpOutcome outcome = http_exchange(HttpMethod::Post, join_control_url(control_url, "/reload"));
  if (!outcome)
    print_line("❌ Failed to contact server for reload: " + outcome.error());
  else if (is_success(outcome->status))
    print_line("✅ Server reloaded");
  else
    print_line("⚠️ Server reload returned status: " + status_text(outcome->status));
}

void sync_after_enrolment(const std::string& control_url) {
  ensure_http_loaded();
  print_line("🔄 Syncing config to server...");
  const std::string url = join_control_url(control_url, "/sync");
  // The file enrolment has just written, new entry included.
  Result<SecretString> config = read_file_text(kConfigPath);
  if (!config) {
    print_line("❌ Could not read server.toml");
    return;
  }
  HttpOutcome outcome = http_exchange(HttpMethod::Post, url, *config);
  if (!outcome)
    print_line("❌ Failed to contact server for sync: " + outcome.error());
  else if (is_success(outcome->status))
    print_line("✅ Server synced");
  else
    print_line("⚠️ Server sync returned status: " + status_text(outcome->status));
}

}  // namespace corvane
