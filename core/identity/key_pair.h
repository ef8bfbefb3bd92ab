// Ed25519 key pairs (RFC 8032).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/common/secret.h"

namespace corvane {

struct KeyPair {
  Seed secret_seed;
  std::array<uint8_t, 32> public_key{};
};

KeyPair key_pair_from_seed(const Seed& seed);
KeyPair generate_key_pair();

// Whether the 32 bytes encode a point of the prime-order subgroup, as every
// public key made from a seed does: small-order points and non-canonical
// encodings are refused.
bool is_valid_public_key(std::span<const uint8_t, 32> public_key);

}  // namespace corvane
