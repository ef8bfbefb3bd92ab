#include <string>

#include "core/common/secret.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/export_payload.h"
#include "corvane-ctl/commands.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/qr.h"

namespace corvane {

void declare_show_client(Arguments& arguments, ShowClient& args) {
  arguments.positional("peer_id", args.peer_id, "PEER_ID", "Peer ID (e.g., alice-laptop)");
  arguments.flag("--qr", args.qr, "Also print it as a QR code in the terminal");
}

Result<void> run_show_client(const ShowClient& args) {
  if (args.qr)
    if (auto ready = prepare_qr(); !ready) return std::unexpected(ready.error());
  auto path = client_file_name(args.peer_id);
  if (!path) return std::unexpected(path.error());
  auto client = read_client_file(*path);
  if (!client) return std::unexpected(client.error());
  // The payload is a pure function of the file, so this is the text that
  // add-client printed for it.
  const auto payload = encode_export_payload(*client);
  if (!payload) return std::unexpected(payload.error());

  print_line(secret_concat({"✅ QR Export Payload: ", *payload}));
  if (args.qr) return print_qr(*payload);
  return {};
}

}  // namespace corvane
