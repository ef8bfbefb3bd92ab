/*
 * Turns 32-byte X25519 keys into the Bech32 text of the age tool and back, and derives a server's
 * backup key from its root seed. The seed gives the identity, the identity gives the recipient,
 * and both have a text form. The parsers check prefix and length after bech32_decode has checked
 * the checksum, and report a misfit as an error.
 */
#include "core/backup/age_key.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/backup/bech32.h"

namespace corvane {

namespace {

constexpr std::string_view kRecipientPrefix = "age";
constexpr std::string_view kIdentityPrefix = "age-secret-key-";

}  // namespace

Key32 backup_identity(const Seed& root_seed) {
  static_assert(crypto_kdf_KEYBYTES == Seed::size());
  Key32 identity;
  // The context must be exactly 8 bytes, as this one is. Another context or subkey number would
  // give another key, which could not open the archives already made.
  crypto_kdf_derive_from_key(identity.data(), identity.size(), 1, "cvbackup", root_seed.data());
  return identity;
}

AgeRecipient recipient_of(const Key32& identity) {
  AgeRecipient recipient{};
  crypto_scalarmult_base(recipient.data(), identity.data());
  return recipient;
}

std::string recipient_text(const AgeRecipient& recipient) {
  return std::string(bech32_encode(kRecipientPrefix, recipient).view());
}

Result<AgeRecipient> parse_recipient(std::string_view text) {
  auto decoded = bech32_decode(text);
  if (!decoded || decoded->hrp != kRecipientPrefix || decoded->data.size() != 32)
    return fail(fmt::format("Invalid recipient {}: expected an X25519 recipient (age1…)", text));
  AgeRecipient recipient{};
  std::copy(decoded->data.begin(), decoded->data.end(), recipient.begin());
  return recipient;
}

SecretString identity_text(const Key32& identity) {
  const SecretString lower = bech32_encode(kIdentityPrefix, identity.span());
  SecretString upper;
  // Upper case comes last because the checksum is computed over the lower-case prefix; digits and
  // '-' stay as they are.
  for (const char c : lower.view()) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

Result<std::vector<Key32>> parse_identity_file(std::string_view text) {
  std::vector<Key32> identities;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    auto decoded = bech32_decode(line);
    const bool fits = decoded && decoded->hrp == kIdentityPrefix && decoded->data.size() == 32;
    if (decoded) {
      if (fits) identities.emplace_back(std::span<const uint8_t, 32>(decoded->data.data(), 32));
      // The key has been copied by now; a decoded line of the wrong kind is wiped too.
      secure_wipe(decoded->data.data(), decoded->data.size());
    }
    if (!fits)
      return fail(fmt::format("Invalid identity file: line {} is no X25519 identity (AGE-SECRET-KEY-1…)", number));
  }
  if (identities.empty()) return fail("Invalid identity file: it holds no identity");
  return identities;
}

}  // namespace corvane
