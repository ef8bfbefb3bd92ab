#include "core/identity/key_pair.h"

#include <openssl/evp.h>

#include <memory>

#include "core/common/fatal.h"
#include "core/identity/random.h"

namespace corvane {

KeyPair key_pair_from_seed(const Seed& seed) {
  // OpenSSL wipes the 64-byte expanded secret as soon as it has the public
  // key, and its copy of the seed when the key object is freed here.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  KeyPair pair{seed, {}};
  size_t len = pair.public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &len) != 1 ||
      len != pair.public_key.size())
    fatal_stop("Ed25519 key computation failed in the crypto library");
  return pair;
}

KeyPair generate_key_pair() {
  Seed seed;
  fill_random(seed.span());
  return key_pair_from_seed(seed);
}

}  // namespace corvane
