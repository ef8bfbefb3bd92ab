/*
 * Turns a passphrase into a key pair: a new random salt completes the default parameters, the seed
 * is derived under them, and both are returned, since the seed cannot be derived again without
 * that salt.
 */
#include "core/identity/identity.h"

#include <array>

#include "core/identity/derive.h"
#include "core/identity/hex.h"
#include "core/identity/random.h"

namespace corvane {

KdfParams fresh_kdf_params() {
  std::array<uint8_t, 32> salt{};
  fill_random(salt);
  KdfParams kdf;
  kdf.salt_hex = to_hex(salt);
  return kdf;
}

Result<IdentityKeys> derive_identity(std::string_view mantra) {
  // The salt is drawn before any hashing starts.
  KdfParams kdf = fresh_kdf_params();
  auto seed = derive_seed(mantra, kdf);
  if (!seed) return std::unexpected(Error::wrap("Identity key derivation failed", seed.error()));
  return IdentityKeys{key_pair_from_seed(*seed), std::move(kdf)};
}

}  // namespace corvane
