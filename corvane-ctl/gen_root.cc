/*
 * Derives an identity from a passphrase and prints its public key as a TOML line, with the KDF
 * parameters as comment lines below. The secret part stays in an inner scope of run_gen_root; only
 * the public hex and the parameters leave it for print_root_identity.
 */
#include "corvane-ctl/gen_root.h"

#include <fmt/format.h>

#include <string>

#include "core/common/secret.h"
#include "core/identity/hex.h"
#include "core/identity/identity.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/mantra.h"

namespace corvane {

namespace {

void declare_gen_root(Arguments& arguments, GenRoot& args) {
  arguments.positional("mantra_file", args.mantra_file, "MANTRA_FILE",
                       "Path to file containing passphrase, or \"-\" for stdin");
}

Result<void> run_gen_root(const GenRoot& args) {
  // Declared outside the block because they outlive it; both are copies, so the printing refers to
  // nothing in the identity.
  std::string public_hex;
  KdfParams kdf;
  {
    auto mantra = read_mantra(args.mantra_file);
    if (!mantra) return std::unexpected(mantra.error());
    auto identity = derive_identity(*mantra);
    if (!identity) return std::unexpected(identity.error());
    public_hex = to_hex(identity->keys.public_key);
    kdf = identity->kdf;
  }  // the mantra and the seed are wiped here, before anything is printed

  print_root_identity(public_hex, kdf);
  return {};
}

}  // namespace

// Each line but the key's is empty or starts with '#', so the whole output can be pasted into a
// TOML file and sets only root_public_key.
void print_root_identity(std::string_view public_hex, const KdfParams& kdf) {
  print_line("# Root Identity (Ed25519)");
  print_line(fmt::format("root_public_key = \"{}\"", public_hex));
  print_line("");
  print_line("# KDF Parameters \u2014 store these alongside the public key for recovery:");
  print_line(fmt::format("# algorithm = \"{}\"", kdf.algorithm));
  print_line(fmt::format("# m_cost    = {} KiB", kdf.m_cost));
  print_line(fmt::format("# t_cost    = {}", kdf.t_cost));
  print_line(fmt::format("# p_cost    = {}", kdf.p_cost));
  print_line(fmt::format("# salt_hex  = \"{}\"", kdf.salt_hex));
}

constinit const Command kGenRootCommand =
    command<declare_gen_root, run_gen_root>("gen-root", "Generate a Root Identity Key from a passphrase");

}  // namespace corvane
