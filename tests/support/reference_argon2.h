// Argon2id through libargon2: an oracle that shares no code with the
// program's own kernels, and the library the benchmark compares them with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane::testing {

// The 32-byte tag of `password` under `salt` (version 0x13, no secret, no
// associated data), computed on `threads` threads in one huge-page-advised
// mapping, the kind of memory the program's own derivation uses. nullptr
// when `tag` holds it, else libargon2's reason for refusing.
const char* reference_argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t t_cost,
                               uint32_t m_cost_kib, uint32_t lanes, uint32_t threads, std::span<uint8_t, 32> tag);

// The tag (lowercase hex) of `password` under the salt given as hex, one
// thread per lane; "" with a test failure when libargon2 refuses.
std::string reference_argon2id_hex(const std::string& password, const std::string& salt_hex, uint32_t t_cost,
                                   uint32_t m_cost, uint32_t p_cost);

}  // namespace corvane::testing
