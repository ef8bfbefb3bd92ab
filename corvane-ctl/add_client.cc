#include "corvane-ctl/add_client.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <variant>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/enrolment/add_client.h"
#include "core/server_config/peer_metadata.h"
#include "corvane-ctl/client_json.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"
#include "corvane-ctl/metadata_options.h"
#include "corvane-ctl/qr.h"
#include "corvane-ctl/qr_file.h"

namespace corvane {

namespace {

// The QR code file of --qr-file, after the enrolment, which stands whatever
// happens to the file: a failure is a reported line. With --json the line
// goes to standard error.
void write_requested_qr_file(const AddClient& args, const std::string& config_path, const SecretString* payload,
                             const std::string& client_config_path) {
  if (!args.qr_file) return;
  std::optional<LinesToStandardError> aside;
  if (args.json) aside.emplace();
  if (payload == nullptr) {
    report_qr_file(*args.qr_file, fail("Failed to write the QR code to " + escaped(*args.qr_file, EscapeStyle::Display),
                                       {escaped(client_config_path, EscapeStyle::Display) + " gives no export payload"}));
    return;
  }
  report_qr_file(*args.qr_file, write_qr_file(*args.qr_file, config_path, *payload));
}

// The lines of a new enrolment, the payload and its QR code included.
void report_enrolment(const AddClient& args, const std::string& config_path, EnrolmentResult& result,
                      const std::optional<std::string>& expires) {
  // The payload carries the client's private seed: gone before the
  // follow-ups wait on the network.
  const SecretString payload = std::move(result.export_payload);
  if (args.json) {
    print_line(client_json({args.peer_id, result.ip_address, result.client_config_path, &payload,
                            args.if_missing ? std::optional(true) : std::nullopt, expires}));
    write_requested_qr_file(args, config_path, &payload, result.client_config_path);
    return;
  }
  print_line(fmt::format("✅ Updated server.toml: Appended peer '{}' with IP {}",
                         escaped(args.peer_id, EscapeStyle::Display), result.ip_address));
  print_line(fmt::format("✅ Created client config: {}", escaped(result.client_config_path, EscapeStyle::Display)));
  if (expires) print_line(fmt::format("   Expires: {}", *expires));
  // The enrolment stands whatever happens to the drawing and the file, so a
  // failure is a reported line and the follow-ups still run.
  hand_out_payload(payload, args.qr, args.qr_file, config_path);
}

// A peer enrolled before: its address, and with --json its payload when
// its client file can give it; --qr-file is written from that payload.
void report_existing(const AddClient& args, const std::string& config_path, ExistingEnrolment& existing) {
  const std::optional<SecretString> payload = std::move(existing.export_payload);
  if (args.json) {
    print_line(client_json({args.peer_id, existing.ip_address, existing.client_config_path,
                            payload ? &*payload : nullptr, false, std::nullopt}));
  } else {
    // The address comes from a file that may have been edited by hand.
    print_line(fmt::format("✅ Peer '{}' is already enrolled with IP {}", escaped(args.peer_id, EscapeStyle::Display),
                           existing.ip_address ? escaped(*existing.ip_address, EscapeStyle::Display) : "(none)"));
  }
  write_requested_qr_file(args, config_path, payload ? &*payload : nullptr, existing.client_config_path);
}

void declare_add_client(Arguments& arguments, AddClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "Requested IP Address (Optional)");
  arguments.flag("--qr", args.qr, "Also print the export payload as a QR code in the terminal");
  arguments.file("--qr-file", args.qr_file, "PATH", "Also write the export payload as a QR code to PATH (.png or .svg)",
                 kQrFileEndings);
  arguments.flag("--json", args.json, "Print the result as one JSON object; other lines go to stderr");
  arguments.flag("--if-missing", args.if_missing, "Do nothing if the peer is already enrolled");
  arguments.checked("--expires", args.expires, "WHEN", kExpiresHelp, check_expires);
  arguments.checked("--note", args.note, "TEXT", kNoteHelp, convert_note);
  arguments.exclusive("--json", "--qr");
}

Result<void> run_add_client(const std::string& config_path, const AddClient& args) {
  // A missing HTTP or QR code library must stop the run before anything is
  // written.
  prepare_follow_ups(args);
  if (args.qr || args.qr_file)
    if (auto ready = prepare_qr(); !ready) return std::unexpected(ready.error());
  // A QR code file that would be refused stops the run before the enrolment.
  if (args.qr_file)
    if (auto ok = check_qr_file(*args.qr_file, config_path); !ok) return ok;

  WantedMetadata metadata;
  if (args.expires) {
    auto expiry = parse_expiry_option(*args.expires, current_moment());
    if (!expiry) return std::unexpected(expiry.error());
    metadata.expires = std::move(expiry->text);
    metadata.expires_counted_from_now = is_counted_from_now(*args.expires);
  }
  // An empty note is none.
  if (args.note && !args.note->empty()) metadata.note = args.note;

  std::optional<std::string> client_file_problem;
  if (args.if_missing) {
    auto outcome = add_client_if_missing(config_path, args.peer_id, args.ip, metadata);
    if (!outcome) return std::unexpected(outcome.error());
    if (auto* existing = std::get_if<ExistingEnrolment>(&*outcome)) {
      report_existing(args, config_path, *existing);
      client_file_problem = std::move(existing->client_file_problem);
    } else {
      report_enrolment(args, config_path, std::get<EnrolmentResult>(*outcome), metadata.expires);
    }
  } else {
    auto result = add_client(config_path, args.peer_id, args.ip, metadata);
    if (!result) return std::unexpected(result.error());
    report_enrolment(args, config_path, *result, metadata.expires);
  }

  // Standard output holds the JSON document alone.
  std::optional<LinesToStandardError> aside;
  if (args.json) aside.emplace();
  if (client_file_problem) print_line("⚠️ " + escaped(*client_file_problem, EscapeStyle::Display));
  // The follow-ups report their own outcome and never change ours; the
  // reload goes out before the new configuration is pushed.
  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kAddClientCommand =
    command<declare_add_client, run_add_client>("add-client", "Add a new client (Appends to server.toml)");

}  // namespace corvane
