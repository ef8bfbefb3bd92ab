// The command grammar and its parse result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

struct GenRoot {
  std::string mantra_file;
};
struct Bootstrap {
  std::string endpoint;
  std::string mantra_file;
  bool force = false;
  std::optional<uint16_t> public_port;
};
struct AddClient {
  std::string peer_id;
  bool reload = false;
  bool sync = false;
  std::string control_url = "http://127.0.0.1:3001";
  std::optional<std::string> ip;
  bool qr = false;
};
struct Reload {
  std::string url;
};
struct Status {
  std::string url;
};
struct Peers {
  std::string url;
};
struct Push {
  std::string url;
};

struct ShowClient {
  std::string peer_id;
  bool qr = false;
};
struct VerifyRoot {
  std::string mantra_file;
};
struct ListClients {
  bool json = false;
};
// disable-client and enable-client.
struct SetClientEnabled {
  std::string peer_id;
  bool enabled = false;
  bool reload = false;
  bool sync = false;
  std::string control_url = "http://127.0.0.1:3001";
};

using CliCommand = std::variant<GenRoot, Bootstrap, AddClient, Reload, Status, Peers, Push, ShowClient,
                                VerifyRoot, ListClients, SetClientEnabled>;

struct Cli {
  CliCommand command;
};

// Parses the process arguments. Help and usage errors end the process here
// (help: stdout, status 0; usage error or empty command line: stderr, 2).
Cli parse_cli(int argc, char** argv);

}  // namespace corvane
