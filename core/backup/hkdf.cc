#include "core/backup/hkdf.h"

#include <sodium.h>

namespace corvane {

namespace {

// An empty span may hold no pointer; libsodium copies from it all the same.
const uint8_t* bytes_or_empty(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kNone = 0;
  return bytes.empty() ? &kNone : bytes.data();
}

}  // namespace

std::array<uint8_t, 32> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytes_or_empty(key), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_or_empty(message), message.size());
  std::array<uint8_t, 32> out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  secure_wipe(&state, sizeof state);
  return out;
}

Key32 hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::string_view info) {
  // Extract: the pseudorandom key; an empty salt is HMAC's zero key.
  Key32 prk;
  {
    std::array<uint8_t, 32> extracted = hmac_sha256(salt, ikm);
    std::copy(extracted.begin(), extracted.end(), prk.data());
    secure_wipe(extracted.data(), extracted.size());
  }
  // Expand: one block is all 32 bytes need.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(info.data()), info.size());
  const uint8_t counter = 1;
  crypto_auth_hmacsha256_update(&state, &counter, 1);
  Key32 okm;
  crypto_auth_hmacsha256_final(&state, okm.data());
  secure_wipe(&state, sizeof state);
  return okm;
}

}  // namespace corvane
