// The age v1 file format of the standard tool: a text header wrapping a
// random file key for each recipient, authenticated by an HMAC, then the
// payload in ChaCha20-Poly1305 chunks of 64 KiB (STREAM).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/age_key.h"
#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// One recipient stanza: "-> ARG ARG…" and its body.
struct AgeStanza {
  std::vector<std::string> args;
  std::vector<uint8_t> body;
};

using FileKey = SecretBytes<16>;

// `plaintext` encrypted to every recipient, with `extra` stanzas in the
// header after theirs (stanzas of our own, which other identities skip).
std::string age_encrypt(std::string_view plaintext, std::span<const AgeRecipient> recipients,
                        std::span<const AgeStanza> extra);

struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  size_t mac_input_end = 0;  // the header up to and including "---"
  std::array<uint8_t, 32> mac{};
  size_t payload_start = 0;
};

// The header of an age file, read strictly: its version line, at least one
// stanza, each body canonical unpadded base64 wrapped at 64 columns, and
// the MAC line.
Result<AgeHeader> parse_age_header(std::string_view file);

// The file key, unwrapped from an X25519 stanza by one of `identities`;
// none when no identity opens one. An error when a stanza addressed to
// X25519 is malformed or when the header's MAC is not the file key's.
Result<std::optional<FileKey>> unwrap_file_key(std::string_view file, const AgeHeader& header,
                                               std::span<const Key32> identities);

// The payload decrypted: every chunk authenticated, the last one marked
// final and nothing after it. At most `max_size` bytes of plaintext.
Result<SecretString> decrypt_payload(std::string_view file, const AgeHeader& header, const FileKey& file_key,
                                     size_t max_size);

}  // namespace corvane
