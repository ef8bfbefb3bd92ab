// HKDF-SHA-256 (RFC 5869) with a 32-byte output, built on libsodium's
// HMAC-SHA-256: what the age format derives every key with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/common/secret.h"

namespace corvane {

using Key32 = SecretBytes<32>;

Key32 hkdf_sha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::string_view info);

// HMAC-SHA-256 of `message` under `key`.
std::array<uint8_t, 32> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message);

}  // namespace corvane
