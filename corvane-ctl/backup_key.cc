/*
 * Prints the public backup recipient derived from the identity seed in server.toml, or the secret
 * identity that belongs to it. The first needs the config alone; the second also derives a seed
 * from the mantra and goes on only when it equals the stored one.
 */
#include "core/backup/age_key.h"
#include "core/common/secret.h"
#include "core/identity/derive.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/loader.h"
#include "corvane-ctl/backup.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/mantra.h"

namespace corvane {

namespace {

void declare_backup_key(Arguments& arguments, BackupKeyArgs& args) {
  arguments.flag("--identity", args.identity,
                 "Print the secret identity (AGE-SECRET-KEY-1...) the mantra gives instead of the recipient");
  arguments.optional("-p,--passphrase", args.mantra_file, "MANTRA_FILE",
                     "With --identity: path to file containing passphrase/mantra, or \"-\" for stdin");
}

Result<int> run_backup_key(const std::string& config_path, const BackupKeyArgs& args) {
  // True when exactly one of the two options was given: each is valid only with the other, and the
  // message names the missing one.
  if (args.identity != args.mantra_file.has_value())
    return report_usage_error(args.identity ? "the argument '--identity' requires '-p <MANTRA_FILE>'"
                                            : "the argument '-p <MANTRA_FILE>' requires '--identity'");
  auto config = load_server_config(config_path);
  if (!config) return std::unexpected(config.error());
  if (!args.identity) {
    print_line(recipient_text(recipient_of(backup_identity(config->identity_seed))));
    return 0;
  }
  // Read before the mantra, so that an unusable section is reported without first waiting for
  // input on stdin.
  auto kdf = read_kdf_section(config->kdf);
  if (!kdf) return std::unexpected(kdf.error());
  auto mantra = read_mantra(*args.mantra_file);
  if (!mantra) return std::unexpected(mantra.error());
  auto seed = derive_seed(*mantra, *kdf);
  if (!seed) return std::unexpected(Error::wrap("Identity key derivation failed", seed.error()));
  // Derivation succeeds for a mistyped mantra too and just gives another seed. Without this
  // comparison the command would print an identity that does not match the server's recipient.
  if (!constant_time_equal(seed->data(), config->identity_seed.data(), Seed::size()))
    return std::unexpected(Error("The mantra does not give the identity key in server.toml"));
  {
    // Only the warning goes to standard error. Standard output can then be redirected into an
    // identity file, where age skips the lines starting with "#".
    LinesToStandardError aside;
    print_line("⚠️ This is a secret key");
  }
  const Key32 identity = backup_identity(*seed);
  print_line("# The backup identity of this server, for age -d -i");
  print_line("# recipient: " + recipient_text(recipient_of(identity)));
  print_line(identity_text(identity).view());
  return 0;
}

}  // namespace

constinit const Command kBackupKeyCommand = command<declare_backup_key, run_backup_key>(
    "backup-key", "Print the server's backup recipient, or with --identity its secret identity");

}  // namespace corvane
