// The Argon2id derivation of an identity seed from a passphrase.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/identity/kdf_params.h"

namespace corvane {

// NFKC, White_Space trim, then Argon2id (v0x13, 32-byte tag) under `kdf`.
// Errors: "Passphrase must not be empty after normalisation",
// "Invalid salt hex: {reason}", "Invalid Argon2 parameters: {reason}",
// "Argon2id derivation failed: {reason}".
Result<Seed> derive_seed(std::string_view passphrase, const KdfParams& kdf);

// The reason derive_seed refuses these costs ("memory cost is too small",
// ...), checked in its order; null when they are within bounds.
const char* cost_error(const KdfParams& kdf);

// NFKC normalisation of UTF-8 text (the passphrase's first step).
SecretString normalize_nfkc(std::string_view text);

}  // namespace corvane
