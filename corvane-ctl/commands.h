// The command flows that program entry dispatches to.
#pragma once

#include <string>

#include "core/common/error.h"
#include "corvane-ctl/cli.h"

namespace corvane {

Result<void> run_gen_root(const GenRoot& args);
Result<void> run_bootstrap(const std::string& config_path, const Bootstrap& args);
Result<void> run_add_client(const std::string& config_path, const AddClient& args);
Result<void> run_reload(const std::string& url);
Result<void> run_status(const std::string& url);
Result<void> run_peers(const std::string& url);
Result<void> run_push(const std::string& config_path, const std::string& url);
Result<void> run_show_client(const ShowClient& args);
// Prints whether the mantra still gives the identity key in server.toml and
// returns that answer; program entry turns "no" into exit status 1 without
// an error report, the answer line on standard output saying it all.
Result<bool> run_verify_root(const std::string& config_path, const VerifyRoot& args);
Result<void> run_list_clients(const std::string& config_path, const ListClients& args);
Result<void> run_set_client_enabled(const std::string& config_path, const SetClientEnabled& args);

}  // namespace corvane
