// Bech32 (BIP 173), the text form of the standard age tool's keys: a
// human-readable prefix, "1", the data in 5-bit groups and a checksum.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// `hrp` + "1" + the data + checksum, in lower case.
SecretString bech32_encode(std::string_view hrp, std::span<const uint8_t> data);

struct Bech32 {
  std::string hrp;  // lower case
  std::vector<uint8_t> data;
};

// Decodes a string of one case (either); refuses a bad checksum, a
// character outside the alphabet and padding bits that are not zero. The
// data is wiped by the caller when it is a secret.
Result<Bech32> bech32_decode(std::string_view text);

}  // namespace corvane
