// The X25519 keys of the standard age tool: a secret identity
// ("AGE-SECRET-KEY-1…") and its recipient ("age1…"), and the server's own
// backup key, derived from its root seed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/hkdf.h"
#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

using AgeRecipient = std::array<uint8_t, 32>;

// The backup identity of the server whose identity_key is `root_seed`:
// derived under a context of its own, so that it is never the signing key.
Key32 backup_identity(const Seed& root_seed);

AgeRecipient recipient_of(const Key32& identity);

// "age1…", and back: refuses anything but an X25519 recipient.
std::string recipient_text(const AgeRecipient& recipient);
Result<AgeRecipient> parse_recipient(std::string_view text);

// "AGE-SECRET-KEY-1…", as the standard tool writes it.
SecretString identity_text(const Key32& identity);

// The identities of an identity file in the standard tool's format: one
// "AGE-SECRET-KEY-1…" a line, lines starting with '#' and empty lines
// skipped. At least one.
Result<std::vector<Key32>> parse_identity_file(std::string_view text);

}  // namespace corvane
