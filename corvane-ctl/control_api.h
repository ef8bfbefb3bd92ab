// The control API: the follow-ups that commands changing server.toml run
// after the change (follow_ups.h), and the reload, status, peers and push
// commands.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "corvane-ctl/cli.h"

namespace corvane {

// `control_url` unchanged when it already ends with `path`, otherwise with
// its trailing slashes removed and `path` appended.
std::string join_control_url(std::string_view control_url, std::string_view path);

// Loads the HTTP client now; when it cannot be loaded the process stops
// ("Failed building the Runtime", status 101). add-client calls it before
// enrolling when a follow-up is asked for, so such a stop comes before any
// file is written.
void prepare_control_api();

// Each prints its own lines and returns whether the server accepted the
// request. The sync step sends the file at `config_path` as it is on disk.
bool reload_after_enrolment(const std::string& control_url);
bool sync_after_enrolment(const std::string& config_path, const std::string& control_url);

// reload, status, peers and push: each takes the one URL, defaulting to the
// record's initial value.
struct Reload {
  std::string url = "http://127.0.0.1:3001/reload";
};
struct Status {
  std::string url = "http://127.0.0.1:3001/status";
};
struct Peers {
  std::string url = "http://127.0.0.1:3001/peers";
};
struct Push {
  std::string url = "http://127.0.0.1:3001/sync";
};
// Sends the file at `config_path` as it is on disk.
Result<void> run_push(const std::string& config_path, const Push& args);

extern const Command kReloadCommand;
extern const Command kStatusCommand;
extern const Command kPeersCommand;
extern const Command kPushCommand;

}  // namespace corvane
