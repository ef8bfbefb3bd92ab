#include "corvane-ctl/set_endpoint.h"

#include <string>
#include <string_view>

#include "core/common/escape.h"
#include "core/enrolment/set_endpoint.h"
#include "core/server_config/bootstrap.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/refresh_clients.h"

namespace corvane {

namespace {

// As bootstrap judges its endpoint, the host first; the port may be left
// out, the host not: clients cannot connect to an empty one.
Result<void> check_endpoint(std::string_view endpoint) {
  const std::string_view host = endpoint.substr(0, endpoint.find(':'));
  if (host.empty()) return fail("Endpoint host must not be empty");
  if (auto ok = check_endpoint_host(host); !ok) return ok;
  if (auto parsed = parse_host_port(endpoint); !parsed) return std::unexpected(parsed.error());
  return {};
}

void declare_set_endpoint(Arguments& arguments, SetEndpoint& args) {
  arguments.positional("endpoint", args.endpoint, "HOST[:PORT]",
                       "Where clients connect: sets public_addr, and listen_port when a port is given",
                       check_endpoint);
  arguments.port("--public-port", args.public_port, "PUBLIC_PORT",
                 "Public port clients connect to, if different from listen port (e.g. 443 behind HAProxy)");
  arguments.flag("--no-public-port", args.no_public_port, "Remove public_port: clients connect to listen_port");
  arguments.exclusive("--public-port", "--no-public-port");
  declare_follow_ups(arguments, args);
}

Result<void> run_set_endpoint(const std::string& config_path, const SetEndpoint& args) {
  // A missing HTTP library must stop the run before anything is written.
  prepare_follow_ups(args);
  auto parsed = parse_host_port(args.endpoint);
  if (!parsed) return std::unexpected(parsed.error());
  EndpointChange change{std::move(parsed->host), parsed->port, EndpointChange::PublicPort::Keep, 0};
  if (args.public_port) {
    change.public_port = EndpointChange::PublicPort::Set;
    change.public_port_value = *args.public_port;
  } else if (args.no_public_port) {
    change.public_port = EndpointChange::PublicPort::Remove;
  }
  auto result = set_endpoint(config_path, change);
  if (!result) return std::unexpected(result.error());

  print_line("\u2705 Updated " + config_path + ": endpoint " + escaped(result->endpoint, EscapeStyle::Display));
  print_refresh_report(result->refresh);
  run_follow_ups(config_path, args);
  // The endpoint did change; what is left is the next writer's.
  if (result->unfinished) return fail(*result->unfinished);
  return {};
}

}  // namespace

constinit const Command kSetEndpointCommand = command<declare_set_endpoint, run_set_endpoint>(
    "set-endpoint", "Change where clients connect (Edits server.toml, refreshes every client config)");

}  // namespace corvane
