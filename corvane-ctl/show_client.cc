#include "corvane-ctl/show_client.h"

#include <optional>
#include <string>
#include <vector>

#include "core/common/secret.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/export_payload.h"
#include "core/server_config/server_document.h"
#include "corvane-ctl/client_json.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/qr.h"
#include "corvane-ctl/qr_file.h"

namespace corvane {

namespace {

// The address of the peer's one entry in server.toml. The client file is
// all show-client needs, so a server.toml that is missing or unreadable,
// or that holds the peer not exactly once, leaves the address unknown.
std::optional<std::string> address_in_server_config(const std::string& config_path, const std::string& peer_id) {
  auto document = read_server_document(config_path);
  if (!document) return std::nullopt;
  const std::vector<const PeerRecord*> entries = peers_with_id(document->peers, peer_id);
  if (entries.size() != 1) return std::nullopt;
  if (const std::string* ip = entries.front()->ip_address.get()) return *ip;
  return std::nullopt;
}

void declare_show_client(Arguments& arguments, ShowClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  arguments.flag("--qr", args.qr, "Also print it as a QR code in the terminal");
  arguments.file("--qr-file", args.qr_file, "PATH", "Also write it as a QR code to PATH (.png or .svg)", kQrFileEndings);
  arguments.flag("--json", args.json, "Print the client as one JSON object, its address from server.toml");
  arguments.exclusive("--json", "--qr");
}

// server.toml is read only for the address --json reports.
Result<void> run_show_client(const std::string& config_path, const ShowClient& args) {
  if (args.qr || args.qr_file)
    if (auto ready = prepare_qr(); !ready) return std::unexpected(ready.error());
  if (args.qr_file)
    if (auto ok = check_qr_file(*args.qr_file, config_path); !ok) return ok;
  auto path = client_file_name(args.peer_id);
  if (!path) return std::unexpected(path.error());
  auto client = read_client_file(*path);
  if (!client) return std::unexpected(client.error());
  // The payload is a pure function of the file, so this is the text that
  // add-client printed for it.
  const auto payload = encode_export_payload(*client);
  if (!payload) return std::unexpected(payload.error());

  if (args.json) {
    const std::optional<std::string> ip = address_in_server_config(config_path, args.peer_id);
    print_line(client_json({args.peer_id, ip, *path, &*payload, std::nullopt, std::nullopt}));
  } else {
    print_line(secret_concat({"✅ QR Export Payload: ", *payload}));
    if (args.qr)
      if (auto drawn = print_qr(*payload); !drawn) return drawn;
  }
  if (!args.qr_file) return {};
  // Nothing else is written, so a failure is the command's error.
  if (auto written = write_qr_file(*args.qr_file, config_path, *payload); !written) return written;
  // Standard output holds the JSON document alone.
  std::optional<LinesToStandardError> aside;
  if (args.json) aside.emplace();
  report_qr_file(*args.qr_file, {});
  return {};
}

}  // namespace

constinit const Command kShowClientCommand =
    command<declare_show_client, run_show_client>("show-client", "Show the QR export payload of an enrolled client");

}  // namespace corvane
