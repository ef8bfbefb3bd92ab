#include "corvane-ctl/rotate_root.h"

#include <string>

#include "core/common/secret.h"
#include "core/enrolment/rotate_root.h"
#include "core/identity/hex.h"
#include "core/server_config/bootstrap.h"
#include "core/server_config/loader.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/gen_root.h"
#include "corvane-ctl/mantra.h"
#include "corvane-ctl/refresh_clients.h"

namespace corvane {

namespace {

void declare_rotate_root(Arguments& arguments, RotateRoot& args) {
  arguments.required("-p,--passphrase", args.mantra_file, "MANTRA_FILE",
                     "Path to file containing passphrase/mantra, or \"-\" for stdin");
  declare_follow_ups(arguments, args);
}

Result<void> run_rotate_root(const std::string& config_path, const RotateRoot& args) {
  prepare_follow_ups(args);
  // A file that cannot take a new root costs no read of the mantra and no
  // derivation: it must load, and the edit is tried once with keys of zeros.
  {
    auto current = load_server_config(config_path);
    if (!current) return std::unexpected(current.error());
    auto doc = parse_server_document(current->raw_text);
    if (!doc) return std::unexpected(doc.error());
    if (auto edited = rotate_root_text(config_path, *doc, RootKeys{}); !edited)
      return std::unexpected(edited.error());
  }

  // The mantra and the derivation come before the lock: the long wait
  // holds up no other writer.
  Result<RootKeys> root = [&]() -> Result<RootKeys> {
    auto mantra = read_mantra(args.mantra_file);
    if (!mantra) return std::unexpected(mantra.error());
    return make_root_keys(*mantra);
  }();
  if (!root) return std::unexpected(root.error());
  auto refreshed = rotate_root(config_path, *root);
  const std::string public_hex = to_hex(root->identity.keys.public_key);
  const KdfParams kdf = root->identity.kdf;
  root->identity.keys.secret_seed.wipe();
  root->legacy_key.wipe();
  if (!refreshed) return std::unexpected(refreshed.error());

  // The root did change: its identity is printed whatever is left to the
  // next writer.
  print_line("\u2705 Updated " + config_path + ": root identity " + public_hex);
  print_root_identity(public_hex, kdf);
  print_refresh_report(refreshed->refresh);
  // The backup key follows the root: older archives need the old mantra.
  print_line("\u26a0\ufe0f Backups made before this change open with the previous mantra only");
  run_follow_ups(config_path, args);
  if (refreshed->unfinished) return fail(*refreshed->unfinished);
  return {};
}

}  // namespace

constinit const Command kRotateRootCommand = command<declare_rotate_root, run_rotate_root>(
    "rotate-root", "Replace the root identity from a passphrase (Keeps every peer, refreshes every client config)");

}  // namespace corvane
