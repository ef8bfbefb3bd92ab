#include "core/identity/derive.h"

#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/secret.h"
#include "core/common/text.h"
#include "core/identity/argon2id.h"
#include "core/identity/hex.h"

namespace corvane {

SecretString normalize_nfkc(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // An explicit length, so an inner U+0000 is a character, not the end.
  utf8proc_ssize_t len =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // Only text that is not UTF-8 is refused, and every caller passes checked text.
  if (len < 0) return SecretString(text);
  SecretString normalized(std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(len)));
  secure_wipe(out, static_cast<size_t>(len));
  std::free(out);
  return normalized;
}

// The bounds of RFC 9106, in the order they are reported.
const char* cost_error(const KdfParams& kdf) {
  if (kdf.m_cost < 8 || uint64_t{kdf.m_cost} < uint64_t{8} * kdf.p_cost) return "memory cost is too small";
  if (kdf.t_cost == 0) return "time cost is too small";
  if (kdf.p_cost == 0) return "not enough threads";
  if (kdf.p_cost > 0xFFFFFFu) return "too many threads";
  return nullptr;
}

Result<Seed> derive_seed(std::string_view passphrase, const KdfParams& kdf) {
  // The normalised passphrase is the secret in another form.
  const SecretString normalized = normalize_nfkc(passphrase);
  std::string_view trimmed = trim_white_space(normalized);
  if (trimmed.empty()) return fail("Passphrase must not be empty after normalisation");

  auto salt = decode_hex(kdf.salt_hex);
  if (!salt) return fail("Invalid salt hex: " + salt.error().message);
  if (const char* reason = cost_error(kdf)) return fail(std::string("Invalid Argon2 parameters: ") + reason);

  auto password = std::span(reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size());
  auto tag = argon2id_tag(password, *salt, kdf.t_cost, kdf.m_cost, kdf.p_cost);
  if (!tag) return fail("Argon2id derivation failed: " + tag.error().message);
  return std::move(*tag);
}

}  // namespace corvane
