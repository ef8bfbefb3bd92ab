#pragma once

#include <string_view>

#include "core/common/error.h"
#include "core/identity/kdf_params.h"
#include "core/identity/key_pair.h"

namespace corvane {

struct IdentityKeys {
  KeyPair keys;
  KdfParams kdf;
};

// Fresh parameters, derive_seed, key pair. Any derive_seed failure is wrapped
// as "Identity key derivation failed".
Result<IdentityKeys> derive_identity(std::string_view mantra);

}  // namespace corvane
