// The [kdf] section of server.toml: the recorded parameters under which the
// identity key was derived from the mantra.
#pragma once

#include <cstdint>

#include "core/common/error.h"
#include "core/identity/kdf_params.h"
#include "core/server_config/server_document.h"

namespace corvane {

// The largest memory cost a recorded section may ask for, in KiB (4 GiB): a
// hand-edited or hostile file must not make a check allocate without limit.
inline constexpr uint32_t kMaxKdfMemoryKib = 4194304;

// Judges the [kdf] section read from server.toml and refuses, before anything is
// derived, a section that a derivation could not repeat or should not try:
// missing keys or wrong types, a version other than 2, an algorithm other
// than "argon2id", a salt that is not hex of 32 bytes, costs outside the
// bounds derive_seed accepts, or a memory cost above kMaxKdfMemoryKib.
// Every key is looked up and type-checked, in the order the section lists
// them, before any value is judged; then version, algorithm, cost ranges,
// salt hex, cost bounds, the memory limit and salt length, in that order.
Result<KdfParams> read_kdf_section(const KdfSection& section);

}  // namespace corvane
