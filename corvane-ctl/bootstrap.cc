/*
 * Creates server.toml from a listen endpoint and a mantra, then prints what clients and the
 * administrator need to know. The run step checks the host, reads the mantra and passes both on to
 * the core function that does the work; the first failure ends the run with nothing printed as
 * done.
 */
#include "corvane-ctl/bootstrap.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/server_config/bootstrap.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/mantra.h"

namespace corvane {

namespace {

void declare_bootstrap(Arguments& arguments, Bootstrap& args) {
  arguments.required("-l,--listen", args.endpoint, "ENDPOINT",
                     "Listen endpoint (e.g. vpn.example.com:8443). Sets listen_port and public_addr");
  arguments.required("-p,--passphrase", args.mantra_file, "MANTRA_FILE",
                     "Path to file containing passphrase/mantra, or \"-\" for stdin");
  arguments.flag("--force", args.force, "Force overwrite server.toml");
  arguments.port("--public-port", args.public_port, "PUBLIC_PORT",
                 "Public port clients connect to, if different from listen port (e.g. 443 behind HAProxy)");
}

Result<void> run_bootstrap(const std::string& config_path, const Bootstrap& args) {
  // A host that cannot stand in a TOML string is refused before the mantra
  // is read or the file looked at.
  const std::string_view endpoint = args.endpoint;
  // The host is all that precedes the first colon: "vpn.example.com:8443" gives "vpn.example.com".
  // Without a colon find returns npos and substr takes the whole text.
  if (auto ok = check_endpoint_host(endpoint.substr(0, endpoint.find(':'))); !ok) return std::unexpected(ok.error());

  auto mantra = read_mantra(args.mantra_file);
  if (!mantra) return std::unexpected(mantra.error());
  // The force flag and the optional public port are passed through unexamined; an existing file is
  // dealt with in this call, not here.
  auto result = bootstrap_server(config_path, args.endpoint, *mantra, args.force, args.public_port);
  if (!result) return std::unexpected(result.error());

  print_line("\u2705 Generated server.toml (with [kdf] section)");
  print_line(fmt::format("   Identity Key: {}", result->public_identity));
  // The endpoint stems from the command line, so it is escaped before it reaches the terminal.
  print_line(fmt::format("   Public Endpoint: {}", escaped(result->endpoint, EscapeStyle::Display)));
  if (args.public_port)
    print_line(fmt::format("   Public Port: {} (clients will connect to this port)", *args.public_port));
  print_line("   Salt: stored in server.toml [kdf] section");
  return {};
}

}  // namespace

constinit const Command kBootstrapCommand =
    command<declare_bootstrap, run_bootstrap>("bootstrap", "Initialize server configuration");

}  // namespace corvane
