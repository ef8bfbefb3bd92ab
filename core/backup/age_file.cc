/*
 * Writes and reads age files held whole in memory. Encrypting draws a random file key, wraps it
 * for each recipient, authenticates the header with a key derived from it, then seals the payload
 * in chunks under a second derived key. Reading takes three calls in order: parse_age_header
 * checks the form and records offsets, unwrap_file_key finds the file key and checks the header's
 * MAC, and decrypt_payload opens the chunks. All three need the same file bytes, because the
 * parsed header holds offsets into them. Both directions share the key and nonce helpers, so a
 * change to one of those changes the format on both sides.
 */
#include "core/backup/age_file.h"

#include <fmt/format.h>
#include <sodium.h>

#include <memory>

#include "core/backup/hkdf.h"
#include "core/identity/random.h"

namespace corvane {

namespace {

// The line feed is part of the constant, so one prefix test covers the whole line and its size is
// the offset of the first stanza.
constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
// Plaintext bytes per chunk; sealed, a full chunk takes 65536 + 16 = 65552 bytes.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr size_t kNonce = 16;

std::string base64(std::span<const uint8_t> bytes) {
  // The length macro counts the terminating NUL that libsodium writes: 32 bytes need 43 characters
  // and a NUL, so 44 here and 43 after the pop.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.pop_back();  // the terminating NUL
  return out;
}

// Canonical unpadded base64 only.
std::optional<std::vector<uint8_t>> unbase64(std::string_view text) {
  // The division rounds down, hence the extra byte: 43 characters give 32 + 1 = 33, enough for the
  // 32 bytes they encode.
  std::vector<uint8_t> out(text.size() * 3 / 4 + 1);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on trailing
  // characters, so the comparison with the end of the text is what refuses them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  // Encoding again must give the same text, so each byte string has one accepted spelling: a
  // single zero byte is "AA", and "AB", which differs only in unused bits, is refused.
  if (base64(out) != text) return std::nullopt;
  return out;
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The info label separates this key from the payload key, which comes from the same file key.
Key32 mac_key(const FileKey& file_key) { return hkdf_sha256(file_key.span(), {}, "header"); }

// The file's random nonce serves as the salt, so the payload key depends on both the file key and
// the nonce.
Key32 payload_key(const FileKey& file_key, std::span<const uint8_t> nonce) {
  return hkdf_sha256(file_key.span(), nonce, "payload");
}

// The STREAM nonce of chunk `counter`.
std::array<uint8_t, 12> chunk_nonce(uint64_t counter, bool last) {
  std::array<uint8_t, 12> nonce{};
  // The counter goes big-endian into bytes 3 to 10, and bytes 0 to 2 stay zero. Counter 258 puts 1
  // in byte 9 and 2 in byte 10.
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
  // Marking the final chunk in its nonce means a chunk sealed as not last fails to open when a cut
  // file makes it the last.
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// The salt is the ephemeral share followed by the recipient. The writer passes the recipient it
// was given and the reader recomputes it from the identity, so both must keep this order to reach
// the same key.
Key32 wrap_key(std::span<const uint8_t, 32> shared, std::span<const uint8_t, 32> share, const AgeRecipient& recipient) {
  std::array<uint8_t, 64> salt{};
  std::copy(share.begin(), share.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  return hkdf_sha256(shared, salt, kX25519Info);
}

AgeStanza x25519_stanza(const FileKey& file_key, const AgeRecipient& recipient) {
  Key32 ephemeral;
  // A fresh ephemeral key for each stanza gives each its own wrapping key; only the public share
  // is written out.
  fill_random(ephemeral.span());
  std::array<uint8_t, 32> share{};
  crypto_scalarmult_base(share.data(), ephemeral.data());
  Key32 shared;
  // A recipient of low order gives no shared secret; its stanza would open
  // for anyone, so the body is then left unopenable.
  const bool sound = crypto_scalarmult(shared.data(), ephemeral.data(), recipient.data()) == 0;
  const Key32 key = wrap_key(shared.span(), share, recipient);
  std::vector<uint8_t> body(file_key.size() + kTag);
  // A fixed nonce is acceptable here because the wrapping key comes from a fresh ephemeral key and
  // seals just this one message.
  const std::array<uint8_t, 12> zero_nonce{};
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), file_key.size(), nullptr, 0,
                                            nullptr, zero_nonce.data(), key.data());
  // The random bytes fill the same 32 as a real body, so the stanza still parses.
  if (!sound) randombytes_buf(body.data(), body.size());
  return {{"X25519", base64(share)}, std::move(body)};
}

void write_stanza(std::string& out, const AgeStanza& stanza) {
  out += "->";
  for (const std::string& arg : stanza.args) out += " " + arg;
  out += "\n";
  const std::string body = base64(stanza.body);
  size_t at = 0;
  // The reader ends a body at the first line shorter than 64 characters, so a short line must
  // follow even when it is empty. A 48-byte body encodes to exactly 64 characters and gives one
  // full line and one empty line; an empty body gives one empty line.
  for (; body.size() - at >= 64; at += 64) out += body.substr(at, 64) + "\n";
  out += body.substr(at) + "\n";
}

}  // namespace

// The arguments in `extra` are written as they stand. For parse_age_header to accept the result,
// each such stanza needs at least one argument, and each argument must be non-empty printable
// ASCII without spaces.
std::string age_encrypt(std::string_view plaintext, std::span<const AgeRecipient> recipients,
                        std::span<const AgeStanza> extra) {
  FileKey file_key;
  fill_random(file_key.span());
  std::string out(kVersionLine);
  for (const AgeRecipient& recipient : recipients) write_stanza(out, x25519_stanza(file_key, recipient));
  for (const AgeStanza& stanza : extra) write_stanza(out, stanza);
  out += "---";
  // The MAC covers the header through "---" but not the space after it, the same cut that
  // parse_age_header records in mac_input_end.
  const std::array<uint8_t, 32> mac = hmac_sha256(mac_key(file_key).span(), bytes_of(out));
  out += " " + base64(mac) + "\n";

  std::array<uint8_t, kNonce> nonce{};
  fill_random(nonce);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const Key32 key = payload_key(file_key, nonce);
  uint64_t counter = 0;
  size_t at = 0;
  // The body runs at least once, so an empty plaintext still gets one chunk, a bare tag marked
  // last. A plaintext of 65536 bytes gives one full last chunk with no empty one after it; 65537
  // gives a full chunk and then one of a single byte.
  do {
    const size_t size = std::min(kChunk, plaintext.size() - at);
    const bool last = at + size == plaintext.size();
    const std::array<uint8_t, 12> chunk = chunk_nonce(counter++, last);
    // Kept as an offset because the resize may move the buffer.
    const size_t start = out.size();
    out.resize(start + size + kTag);
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<uint8_t*>(out.data() + start), nullptr,
                                              reinterpret_cast<const uint8_t*>(plaintext.data() + at), size, nullptr,
                                              0, nullptr, chunk.data(), key.data());
    at += size;
  } while (at < plaintext.size());
  return out;
}

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The line at `at`, without its line feed; none when no line feed ends it.
std::optional<std::string_view> line_at(std::string_view file, size_t at) {
  const size_t end = file.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  return file.substr(at, end - at);
}

// `at` must stand on "-> ", which the caller has checked, and is moved past the stanza on success.
// After an error its position has no meaning.
Result<AgeStanza> parse_stanza(std::string_view file, size_t& at) {
  const auto bad = [] { return fail("Not an age file", {"a malformed recipient stanza"}); };
  auto line = line_at(file, at);
  if (!line) return bad();
  at += line->size() + 1;
  AgeStanza stanza;
  std::string_view rest = line->substr(2);
  while (!rest.empty()) {
    // Exactly one space comes before each argument, so a doubled or trailing space shows up as an
    // empty argument and is refused.
    if (rest.front() != ' ') return bad();
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view arg = rest.substr(0, end);
    if (arg.empty()) return bad();
    for (const char c : arg)
      if (c < 0x21 || c > 0x7e) return bad();
    stanza.args.emplace_back(arg);
    rest.remove_prefix(end);
  }
  if (stanza.args.empty()) return bad();
  std::string body;
  while (true) {
    auto body_line = line_at(file, at);
    // Full lines of 64 characters continue the body and the first shorter one, possibly empty,
    // ends it.
    if (!body_line || body_line->size() > 64) return bad();
    for (const char c : *body_line)
      if (!is_base64_char(c)) return bad();
    at += body_line->size() + 1;
    body += *body_line;
    if (body_line->size() < 64) break;
  }
  auto decoded = unbase64(body);
  if (!decoded) return bad();
  stanza.body = std::move(*decoded);
  return stanza;
}

}  // namespace

// Only the form is checked here. The stanzas and offsets stay unauthenticated until
// unwrap_file_key has compared the MAC.
Result<AgeHeader> parse_age_header(std::string_view file) {
  if (!file.starts_with(kVersionLine)) return fail("Not an age file", {"no age-encryption.org/v1 line"});
  AgeHeader header;
  size_t at = kVersionLine.size();
  while (file.substr(at).starts_with("-> ")) {
    auto stanza = parse_stanza(file, at);
    if (!stanza) return std::unexpected(stanza.error());
    header.stanzas.push_back(std::move(*stanza));
  }
  if (header.stanzas.empty()) return fail("Not an age file", {"no recipient stanza"});
  auto mac_line = line_at(file, at);
  // The 43 characters are a 32-byte MAC in unpadded base64, after the four of "--- ".
  if (!mac_line || !mac_line->starts_with("--- ") || mac_line->size() != 4 + 43)
    return fail("Not an age file", {"no header MAC line"});
  auto mac = unbase64(mac_line->substr(4));
  if (!mac || mac->size() != 32) return fail("Not an age file", {"a malformed header MAC"});
  std::copy(mac->begin(), mac->end(), header.mac.begin());
  // With the MAC line at offset 100, the authenticated part ends at 103 and the payload starts at
  // 100 + 47 + 1 = 148.
  header.mac_input_end = at + 3;
  header.payload_start = at + mac_line->size() + 1;
  return header;
}

Result<std::optional<FileKey>> unwrap_file_key(std::string_view file, const AgeHeader& header,
                                               std::span<const Key32> identities) {
  std::optional<FileKey> found;
  for (const AgeStanza& stanza : header.stanzas) {
    if (stanza.args.front() != "X25519") continue;
    std::optional<std::vector<uint8_t>> share;
    if (stanza.args.size() == 2) share = unbase64(stanza.args[1]);
    // The exact body length also bounds the decryption below, which writes body size less tag, 16
    // bytes, into the file key.
    if (!share || share->size() != 32 || stanza.body.size() != FileKey::size() + kTag)
      return fail("Not an age file", {"a malformed X25519 stanza"});
    const std::span<const uint8_t, 32> share_bytes(share->data(), 32);
    for (const Key32& identity : identities) {
      Key32 shared;
      // Once a key is found no more are tried, but the outer loop goes on so that a malformed
      // X25519 stanza further down is still refused.
      if (found || crypto_scalarmult(shared.data(), identity.data(), share->data()) != 0) continue;
      const Key32 key = wrap_key(shared.span(), share_bytes, recipient_of(identity));
      FileKey file_key;
      const std::array<uint8_t, 12> zero_nonce{};
      // A failed tag just means the stanza is not for this identity, so it is passed over without
      // an error.
      if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr, stanza.body.data(),
                                                    stanza.body.size(), nullptr, 0, zero_nonce.data(),
                                                    key.data()) == 0)
        found = std::move(file_key);
    }
  }
  if (!found) return std::optional<FileKey>();
  // The MAC can only be checked now, since its key derives from the file key. It covers the
  // stanzas skipped above as well.
  const std::array<uint8_t, 32> mac = hmac_sha256(mac_key(*found).span(), bytes_of(file.substr(0, header.mac_input_end)));
  if (!constant_time_equal(mac.data(), header.mac.data(), mac.size()))
    return fail("The backup was altered", {"its header does not match its MAC"});
  return found;
}

Result<SecretString> decrypt_payload(std::string_view file, const AgeHeader& header, const FileKey& file_key,
                                     size_t max_size) {
  std::string_view rest = file.substr(header.payload_start);
  // The shortest payload is the nonce and one bare tag, 32 bytes, which is an empty plaintext.
  if (rest.size() < kNonce + kTag) return fail("The backup was altered", {"its payload is truncated"});
  const Key32 key = payload_key(file_key, bytes_of(rest.substr(0, kNonce)));
  rest.remove_prefix(kNonce);
  auto chunk = std::make_unique<SecretBytes<kChunk>>();
  SecretString plaintext;
  for (uint64_t counter = 0; !rest.empty(); ++counter) {
    // Whether a chunk is last is judged from the bytes that remain and then proved by the nonce.
    // Bytes cut off or added change that judgement or the chunk's size, and authentication fails.
    const bool last = rest.size() <= kChunk + kTag;
    const size_t size = last ? rest.size() : kChunk + kTag;
    const std::array<uint8_t, 12> nonce = chunk_nonce(counter, last);
    // The first test keeps size - kTag from wrapping below zero. The second allows an empty last
    // chunk only when it is the sole chunk, so a plaintext has one way to be split.
    if (size < kTag || (last && size == kTag && counter > 0) ||
        crypto_aead_chacha20poly1305_ietf_decrypt(chunk->data(), nullptr, nullptr,
                                                  reinterpret_cast<const uint8_t*>(rest.data()), size, nullptr, 0,
                                                  nonce.data(), key.data()) != 0)
      return fail("The backup was altered", {fmt::format("chunk {} does not authenticate", counter + 1)});
    // Tested before appending, so the collected plaintext stays within max_size.
    if (plaintext.size() + size - kTag > max_size)
      return fail("The backup is too large", {fmt::format("more than {} bytes", max_size)});
    plaintext += std::string_view(reinterpret_cast<const char*>(chunk->data()), size - kTag);
    rest.remove_prefix(size);
  }
  return plaintext;
}

}  // namespace corvane
