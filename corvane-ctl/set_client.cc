#include "corvane-ctl/set_client.h"

#include <fmt/format.h>

#include <string>

#include "core/common/escape.h"
#include "core/enrolment/set_client.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/follow_ups.h"
#include "corvane-ctl/metadata_options.h"

namespace corvane {

namespace {

void declare_set_client(Arguments& arguments, SetClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  declare_follow_ups(arguments, args);
  arguments.optional("--ip", args.ip, "IP", "The peer's IP address, when several entries have its ID");
  arguments.checked("--expires", args.expires, "WHEN", kExpiresHelp, convert_expires);
  arguments.flag("--no-expiry", args.no_expiry, "Remove the expiry: access does not end by itself");
  arguments.checked("--note", args.note, "TEXT", kNoteHelp, convert_note);
  arguments.flag("--no-note", args.no_note, "Remove the note");
  arguments.exclusive("--expires", "--no-expiry");
  arguments.exclusive("--note", "--no-note");
  arguments.at_least_one({"--expires", "--no-expiry", "--note", "--no-note"});
}

Result<void> run_set_client(const std::string& config_path, const SetClient& args) {
  // A missing HTTP library must stop the run before anything is written.
  prepare_follow_ups(args);
  MetadataEdit edit;
  if (args.expires) edit.expires = args.expires;
  if (args.no_expiry) edit.expires = std::optional<std::string>();
  // An empty note is none.
  if (args.note) edit.note = args.note->empty() ? std::nullopt : args.note;
  if (args.no_note) edit.note = std::optional<std::string>();
  auto result = set_peer_metadata(config_path, args.peer_id, args.ip, edit);
  if (!result) return std::unexpected(result.error());

  print_line(fmt::format("✅ Updated peer '{}' (IP {}): expires {}, note {}",
                         escaped(args.peer_id, EscapeStyle::Display), result->ip_address,
                         result->expires ? *result->expires : "never",
                         // As written in the file, so quotes in the note read back.
                         result->note ? "\"" + escaped(escaped(*result->note, EscapeStyle::Toml), EscapeStyle::Display) + "\""
                                      : "none"));
  // As after an enrolment: the follow-ups report their own outcome and
  // never change ours.
  run_follow_ups(config_path, args);
  return {};
}

}  // namespace

constinit const Command kSetClientCommand = command<declare_set_client, run_set_client>(
    "set-client", "Set a client's expiry or note (Edits its entry in server.toml)");

}  // namespace corvane
