// Ed25519 key pairs (RFC 8032).
#pragma once

#include <array>
#include <cstdint>

#include "core/common/secret.h"

namespace corvane {

struct KeyPair {
  Seed secret_seed;
  std::array<uint8_t, 32> public_key{};
};

KeyPair key_pair_from_seed(const Seed& seed);
KeyPair generate_key_pair();

}  // namespace corvane
