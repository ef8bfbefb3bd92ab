#include "corvane-ctl/verify_root.h"

#include <string>

#include "core/common/secret.h"
#include "core/identity/derive.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/loader.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/mantra.h"

namespace corvane {

namespace {

void declare_verify_root(Arguments& arguments, VerifyRoot& args) {
  arguments.required("-p,--passphrase", args.mantra_file, "MANTRA_FILE",
                     "Path to file containing passphrase/mantra, or \"-\" for stdin");
}

// Prints whether the mantra still gives the identity key in server.toml and
// returns that answer; "no" is exit status 1 without an error report, the
// answer line on standard output saying it all.
Result<bool> run_verify_root(const std::string& config_path, const VerifyRoot& args) {
  // Everything the file must hold is checked before the mantra is read: a
  // file that cannot answer the question costs no read of the secret and,
  // above all, no derivation under costs nobody vetted.
  auto config = load_server_config(config_path);
  if (!config) return std::unexpected(config.error());
  auto kdf = read_kdf_section(config->kdf);
  if (!kdf) return std::unexpected(kdf.error());

  auto mantra = read_mantra(args.mantra_file);
  if (!mantra) return std::unexpected(mantra.error());
  auto seed = derive_seed(*mantra, *kdf);
  if (!seed) return std::unexpected(Error::wrap("Identity key derivation failed", seed.error()));

  // Constant time: how far two seeds agree says something about the key.
  const bool matches = constant_time_equal(seed->data(), config->identity_seed.data(), Seed::size());
  print_line(matches ? "\u2705 Mantra matches the identity key in server.toml"
                     : "\u274c Mantra does not match the identity key in server.toml");
  return matches;
}

}  // namespace

constinit const Command kVerifyRootCommand = command<declare_verify_root, run_verify_root>(
    "verify-root", "Check that a passphrase still gives the identity key in server.toml");

}  // namespace corvane
