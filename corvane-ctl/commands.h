// The subcommands: each one's argument record, the function declaring its
// arguments and its flow (both defined in the flow's own file), and the
// command table that program entry parses and dispatches by (commands.cc).
// Adding a subcommand: its record and functions here, a row in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/common/error.h"
#include "corvane-ctl/cli.h"
#include "corvane-ctl/control_api.h"

namespace corvane {

// The command table, in the order help lists it.
std::span<const Command> command_table();

// The options of FollowUps, declared in the order every such command shows.
void declare_follow_ups(Arguments& arguments, FollowUps& follow_ups);

struct GenRoot {
  std::string mantra_file;
};
void declare_gen_root(Arguments& arguments, GenRoot& args);
Result<void> run_gen_root(const GenRoot& args);

struct Bootstrap {
  std::string endpoint;
  std::string mantra_file;
  bool force = false;
  std::optional<uint16_t> public_port;
};
void declare_bootstrap(Arguments& arguments, Bootstrap& args);
Result<void> run_bootstrap(const std::string& config_path, const Bootstrap& args);

struct AddClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
  bool qr = false;
  bool json = false;
  bool if_missing = false;
};
void declare_add_client(Arguments& arguments, AddClient& args);
Result<void> run_add_client(const std::string& config_path, const AddClient& args);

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
template <class Request>
void declare_control_url(Arguments& arguments, Request& args) {
  arguments.defaulted("--url", args.url, "URL", "Control API URL");
}
Result<void> run_reload(const std::string& url);
Result<void> run_status(const std::string& url);
Result<void> run_peers(const std::string& url);
Result<void> run_push(const std::string& config_path, const std::string& url);

struct ShowClient {
  std::string peer_id;
  bool qr = false;
  bool json = false;
};
void declare_show_client(Arguments& arguments, ShowClient& args);
// server.toml is read only for the address --json reports.
Result<void> run_show_client(const std::string& config_path, const ShowClient& args);

struct VerifyRoot {
  std::string mantra_file;
};
void declare_verify_root(Arguments& arguments, VerifyRoot& args);
// Prints whether the mantra still gives the identity key in server.toml and
// returns that answer; program entry turns "no" into exit status 1 without
// an error report, the answer line on standard output saying it all.
Result<bool> run_verify_root(const std::string& config_path, const VerifyRoot& args);

struct ListClients {
  bool json = false;
};
void declare_list_clients(Arguments& arguments, ListClients& args);
Result<void> run_list_clients(const std::string& config_path, const ListClients& args);

// disable-client and enable-client.
struct SetClientEnabled : FollowUps {
  std::string peer_id;
  bool enabled = false;
  std::optional<std::string> ip;
};
void declare_disable_client(Arguments& arguments, SetClientEnabled& args);
void declare_enable_client(Arguments& arguments, SetClientEnabled& args);
Result<void> run_set_client_enabled(const std::string& config_path, const SetClientEnabled& args);

struct RemoveClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
};
void declare_remove_client(Arguments& arguments, RemoveClient& args);
Result<void> run_remove_client(const std::string& config_path, const RemoveClient& args);

struct RekeyClient : FollowUps {
  std::string peer_id;
  std::optional<std::string> ip;
  bool qr = false;
};
void declare_rekey_client(Arguments& arguments, RekeyClient& args);
Result<void> run_rekey_client(const std::string& config_path, const RekeyClient& args);

struct Check {
  bool json = false;
};
void declare_check(Arguments& arguments, Check& args);
// Prints the findings on server.toml and the client files and returns
// whether none is an error; program entry turns "no" into exit status 1
// without an error report, the printed lines saying it all.
Result<bool> run_check(const std::string& config_path, const Check& args);

}  // namespace corvane
