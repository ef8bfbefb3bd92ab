// --reload, --sync and --control-url of every command that changes
// server.toml: the control API requests run after the change.
#pragma once

#include <string>

#include "corvane-ctl/cli.h"

namespace corvane {

struct FollowUps {
  bool reload = false;
  bool sync = false;
  std::string control_url = "http://127.0.0.1:3001";
};

// The options of FollowUps, declared in the order every such command shows.
void declare_follow_ups(Arguments& arguments, FollowUps& follow_ups);

// Before the change: loads the HTTP client when a follow-up is asked for,
// so that a module that cannot load stops the run before anything is written.
void prepare_follow_ups(const FollowUps& follow_ups);
struct FollowUpOutcome {
  bool reloaded = false;  // a reload was asked for and succeeded
  bool ok = true;         // every one asked for succeeded
};

// After it: the reload, then the sync of the file at `config_path`. They
// report their own outcome; only expire lets it change the run's.
FollowUpOutcome run_follow_ups(const std::string& config_path, const FollowUps& follow_ups);

}  // namespace corvane
