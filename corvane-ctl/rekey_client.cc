#include "corvane-ctl/rekey_client.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/enrolment/rekey_client.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"
#include "corvane-ctl/qr.h"
#include "corvane-ctl/qr_file.h"

namespace corvane {

namespace {

void declare_rekey_client(Arguments& arguments, RekeyClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
  arguments.flag("--qr", args.qr, "Also print the export payload as a QR code in the terminal");
  arguments.file("--qr-file", args.qr_file, "PATH", "Also write the export payload as a QR code to PATH (.png or .svg)",
                 kQrFileEndings);
}

Result<void> run_rekey_client(const std::string& config_path, const RekeyClient& args) {
  // A missing HTTP or QR code library must stop the run before anything is
  // written.
  prepare_follow_ups(args);
  if (args.qr || args.qr_file)
    if (auto ready = prepare_qr(); !ready) return std::unexpected(ready.error());
  // A QR code file that would be refused stops the run before the new key.
  if (args.qr_file)
    if (auto ok = check_qr_file(*args.qr_file, config_path); !ok) return ok;
  auto result = rekey_client(config_path, args.peer_id, args.ip);
  if (!result) return std::unexpected(result.error());

  print_line(fmt::format("✅ Updated {}: New key for peer '{}' with IP {}", config_path,
                         escaped(args.peer_id, EscapeStyle::Display), result->ip_address));
  print_line(fmt::format("✅ Created client config: {}", escaped(result->client_config_path, EscapeStyle::Display)));
  if (result->warning) print_line("⚠️ " + escaped(*result->warning, EscapeStyle::Display));
  {
    // The payload carries the client's private seed: gone before the
    // follow-ups wait on the network.
    const SecretString payload = std::move(result->export_payload);
    // The new key stands whatever happens to the drawing and the file.
    hand_out_payload(payload, args.qr, args.qr_file, config_path);
  }

  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kRekeyClientCommand = command<declare_rekey_client, run_rekey_client>(
    "rekey-client", "Give a client a new key (Edits its entry, rewrites its client config)");

}  // namespace corvane
