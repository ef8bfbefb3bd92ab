/*
 * Derives an Ed25519 public key from a seed: the hex is checked and decoded, OpenSSL makes a
 * private key of the 32 bytes, and its public half is written out as hex.
 */
#include "tests/support/reference_ed25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace corvane::testing {

std::string reference_ed25519_public_hex(const std::string& seed_hex) {
  // Checked before decoding because std::stoi throws on a pair such as "zz" and reads "1g" as 1.
  if (seed_hex.size() != 64 || seed_hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    ADD_FAILURE() << "not a 32-byte seed in hex: " << seed_hex;
    return "";
  }
  uint8_t seed[32];
  for (size_t i = 0; i < 32; ++i) seed[i] = static_cast<uint8_t>(std::stoi(seed_hex.substr(2 * i, 2), nullptr, 16));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
  uint8_t pub[32];
  size_t len = sizeof pub;
  // len goes in as the buffer's size and comes back as the key's length; key is null after a
  // refusal, so it is tested first.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != sizeof pub) {
    ADD_FAILURE() << "OpenSSL refused the Ed25519 seed " << seed_hex;
    return "";
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : pub) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

}  // namespace corvane::testing
