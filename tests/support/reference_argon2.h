// Argon2id through libargon2's one-call API: an oracle that shares no code
// with the program's own kernels.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::testing {

// The 32-byte tag (lowercase hex) of `password` under the salt given as hex;
// "" with a test failure when libargon2 refuses.
std::string reference_argon2id_hex(const std::string& password, const std::string& salt_hex, uint32_t t_cost,
                                   uint32_t m_cost, uint32_t p_cost);

}  // namespace corvane::testing
