// The control API follow-ups that add-client runs after an enrolment.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// `control_url` unchanged when it already ends with `path`, otherwise with
// its trailing slashes removed and `path` appended.
std::string join_control_url(std::string_view control_url, std::string_view path);

// Loads the HTTP client now; when it cannot be loaded the process stops
// ("Failed building the Runtime", status 101). add-client calls it before
// enrolling when a follow-up is asked for, so such a stop comes before any
// file is written.
void prepare_control_api();

// Each prints its own lines and never fails. The sync step sends the file
// at `config_path` as it is on disk.
void reload_after_enrolment(const std::string& control_url);
void sync_after_enrolment(const std::string& config_path, const std::string& control_url);

// --reload, --sync and --control-url of every command that changes
// server.toml.
struct FollowUps {
  bool reload = false;
  bool sync = false;
  std::string control_url = "http://127.0.0.1:3001";
};

// Before the change: loads the HTTP client when a follow-up is asked for,
// so that a module that cannot load stops the run before anything is written.
void prepare_follow_ups(const FollowUps& follow_ups);
// After it: the reload, then the sync of the file at `config_path`. They
// report their own outcome and never change the run's.
void run_follow_ups(const std::string& config_path, const FollowUps& follow_ups);

}  // namespace corvane
