#include "core/identity/key_pair.h"

#include <sodium/core.h>
#include <sodium/crypto_core_ed25519.h>
#include <sodium/crypto_sign_ed25519.h>

#include "core/common/fatal.h"
#include "core/identity/random.h"

namespace corvane {

namespace {

// libsodium picks its implementations once; the call is idempotent and
// thread-safe.
void ensure_sodium() {
  static const bool ready = ::sodium_init() >= 0;
  if (!ready) fatal_stop("Ed25519 key computation failed: the crypto library could not start");
}

}  // namespace

KeyPair key_pair_from_seed(const Seed& seed) {
  ensure_sodium();
  KeyPair pair{seed, {}};
  // The 64-byte secret key is the seed followed by the public key; only the
  // public half is kept.
  SecretBytes<crypto_sign_ed25519_SECRETKEYBYTES> expanded;
  if (::crypto_sign_ed25519_seed_keypair(pair.public_key.data(), expanded.data(), seed.data()) != 0)
    fatal_stop("Ed25519 key computation failed in the crypto library");
  return pair;
}

KeyPair generate_key_pair() {
  Seed seed;
  fill_random(seed.span());
  return key_pair_from_seed(seed);
}

bool is_valid_public_key(std::span<const uint8_t, 32> public_key) {
  ensure_sodium();
  return ::crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

}  // namespace corvane
