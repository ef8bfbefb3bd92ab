#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct KdfParams {
  uint8_t version = 2;
  std::string algorithm = "argon2id";
  uint32_t m_cost = 262144;  // KiB
  uint32_t t_cost = 3;
  uint32_t p_cost = 4;
  std::string salt_hex;

  bool operator==(const KdfParams&) const = default;
};

// The default costs with a new random 32-byte salt.
KdfParams fresh_kdf_params();

}  // namespace corvane
