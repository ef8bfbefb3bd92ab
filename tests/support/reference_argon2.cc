#include "tests/support/reference_argon2.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <vector>

namespace corvane::testing {

std::string reference_argon2id_hex(const std::string& password, const std::string& salt_hex, uint32_t t_cost,
                                   uint32_t m_cost, uint32_t p_cost) {
  std::vector<uint8_t> salt;
  for (size_t i = 0; i + 1 < salt_hex.size(); i += 2)
    salt.push_back(static_cast<uint8_t>(std::stoi(salt_hex.substr(i, 2), nullptr, 16)));
  uint8_t tag[32];
  int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, password.data(), password.size(), salt.data(), salt.size(), tag,
                             sizeof tag);
  if (rc != ARGON2_OK) {
    ADD_FAILURE() << "libargon2: " << argon2_error_message(rc);
    return "";
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : tag) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

}  // namespace corvane::testing
