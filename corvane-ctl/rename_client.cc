#include "corvane-ctl/rename_client.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/enrolment/rename_client.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"
#include "corvane-ctl/qr.h"
#include "corvane-ctl/qr_file.h"

namespace corvane {

namespace {

void declare_rename_client(Arguments& arguments, RenameClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  arguments.positional("new_id", args.new_id, "NEW_ID", "The peer's new ID");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
  arguments.flag("--qr", args.qr, "Also print the export payload as a QR code in the terminal");
  arguments.file("--qr-file", args.qr_file, "PATH", "Also write the export payload as a QR code to PATH (.png or .svg)",
                 kQrFileEndings);
}

Result<void> run_rename_client(const std::string& config_path, const RenameClient& args) {
  // A missing HTTP or QR code library must stop the run before anything is
  // written.
  prepare_follow_ups(args);
  if (args.qr || args.qr_file)
    if (auto ready = prepare_qr(); !ready) return std::unexpected(ready.error());
  // A QR code file that would be refused stops the run before the rename.
  if (args.qr_file)
    if (auto ok = check_qr_file(*args.qr_file, config_path); !ok) return ok;
  auto result = rename_client(config_path, args.peer_id, args.new_id, args.ip);
  if (!result) return std::unexpected(result.error());

  const std::string new_id = escaped(args.new_id, EscapeStyle::Display);
  print_line(fmt::format("✅ Renamed peer '{}' to '{}' (IP {}) in {}", escaped(args.peer_id, EscapeStyle::Display),
                         new_id, result->ip_address, config_path));
  if (!result->client_config_path) {
    print_line(fmt::format("⚠️ {}; no client config was written for '{}'", result->no_client_file, new_id));
    if (args.qr_file)
      report_qr_file(*args.qr_file, fail("Failed to write the QR code to " + escaped(*args.qr_file, EscapeStyle::Display),
                                         {"there is no export payload without a client config"}));
  } else {
    print_line(
        fmt::format("✅ Created client config: {}", escaped(*result->client_config_path, EscapeStyle::Display)));
    // The payload carries the client's private seed: gone before the
    // follow-ups wait on the network.
    const SecretString payload = std::move(result->export_payload);
    // The rename stands whatever happens to the drawing and the file.
    hand_out_payload(payload, args.qr, args.qr_file, config_path);
  }

  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kRenameClientCommand = command<declare_rename_client, run_rename_client>(
    "rename-client", "Give a client a new peer ID (Edits its entry, renames its client config)");

}  // namespace corvane
