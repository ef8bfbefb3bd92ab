#include "corvane-ctl/commands.h"

namespace corvane {

namespace {

// A flow that does not fail gives exit status 0.
Result<int> finished(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return 0;
}

// Each flow called with what it takes of the record and of program entry.
Result<int> gen_root(const GenRoot& args, const std::string&) { return finished(run_gen_root(args)); }
Result<int> bootstrap(const Bootstrap& args, const std::string& config_path) {
  return finished(run_bootstrap(config_path, args));
}
Result<int> add_client(const AddClient& args, const std::string& config_path) {
  return finished(run_add_client(config_path, args));
}
Result<int> reload(const Reload& args, const std::string&) { return finished(run_reload(args.url)); }
Result<int> status(const Status& args, const std::string&) { return finished(run_status(args.url)); }
Result<int> peers(const Peers& args, const std::string&) { return finished(run_peers(args.url)); }
Result<int> push(const Push& args, const std::string& config_path) {
  return finished(run_push(config_path, args.url));
}
Result<int> show_client(const ShowClient& args, const std::string& config_path) {
  return finished(run_show_client(config_path, args));
}
// "No" is status 1 without an error report: the printed line says it.
Result<int> verify_root(const VerifyRoot& args, const std::string& config_path) {
  auto matches = run_verify_root(config_path, args);
  if (!matches) return std::unexpected(matches.error());
  return *matches ? 0 : 1;
}
Result<int> list_clients(const ListClients& args, const std::string& config_path) {
  return finished(run_list_clients(config_path, args));
}
Result<int> set_client_enabled(const SetClientEnabled& args, const std::string& config_path) {
  return finished(run_set_client_enabled(config_path, args));
}
Result<int> remove_client(const RemoveClient& args, const std::string& config_path) {
  return finished(run_remove_client(config_path, args));
}
Result<int> rekey_client(const RekeyClient& args, const std::string& config_path) {
  return finished(run_rekey_client(config_path, args));
}
// Findings that are errors give status 1 without an error report.
Result<int> check(const Check& args, const std::string& config_path) {
  auto sound = run_check(config_path, args);
  if (!sound) return std::unexpected(sound.error());
  return *sound ? 0 : 1;
}

}  // namespace

void declare_follow_ups(Arguments& arguments, FollowUps& follow_ups) {
  arguments.flag("--reload", follow_ups.reload, "Automatically reload the local server if running");
  arguments.flag("--sync", follow_ups.sync, "Automatically PUSH the config to a remote server");
  arguments.defaulted("--control-url", follow_ups.control_url, "CONTROL_URL", "Control API URL (for reload/sync)");
}

namespace {

constexpr Command kCommands[] = {
    command<declare_gen_root, gen_root>("gen-root", "Generate a Root Identity Key from a passphrase"),
    command<declare_bootstrap, bootstrap>("bootstrap", "Initialize server configuration"),
    command<declare_add_client, add_client>("add-client", "Add a new client (Appends to server.toml)"),
    command<declare_control_url<Reload>, reload>("reload", "Reload server configuration via internal API"),
    command<declare_control_url<Status>, status>("status", "Show server status via internal API"),
    command<declare_control_url<Peers>, peers>("peers", "Show connected peers via internal API"),
    command<declare_control_url<Push>, push>("push", "Push local server.toml to remote server"),
    command<declare_show_client, show_client>("show-client", "Show the QR export payload of an enrolled client"),
    command<declare_verify_root, verify_root>("verify-root",
                                              "Check that a passphrase still gives the identity key in server.toml"),
    command<declare_list_clients, list_clients>("list-clients", "List the clients in server.toml"),
    command<declare_disable_client, set_client_enabled>("disable-client",
                                                        "Disable a client (Edits its entry in server.toml)"),
    command<declare_enable_client, set_client_enabled>("enable-client",
                                                       "Enable a client (Edits its entry in server.toml)"),
    command<declare_remove_client, remove_client>("remove-client",
                                                  "Remove a client (Deletes its entry and its client config)"),
    command<declare_rekey_client, rekey_client>("rekey-client",
                                                "Give a client a new key (Edits its entry, rewrites its client config)"),
    command<declare_check, check>("check", "Check server.toml and the client files for problems"),
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace corvane
