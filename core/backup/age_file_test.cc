/*
 * Checks the age reader and writer against each other and against the age program, which must be
 * installed at /usr/bin/age. Payloads are patterned text of chosen sizes and identities are random
 * on each run. The helper `opened` runs the three reading calls in their required order and turns
 * a failure at any step into one error, which lets the tests ask simply whether a file opens. The
 * strict header cases call the parser alone.
 */
#include "core/backup/age_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/identity/random.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::run_program;
using testing::TempDir;

// Has to match the constant of the same name in age_file.cc, which is private to that file;
// otherwise the sizes below no longer fall on chunk boundaries.
constexpr size_t kChunk = 64 * 1024;
// 1 MiB is well above the largest plaintext here, 196608 bytes, so no refusal comes from the size
// limit.
constexpr size_t kLimit = 1 << 20;

Key32 new_identity() {
  Key32 identity;
  fill_random(identity.span());
  return identity;
}

std::string text_of(size_t size) {
  std::string text(size, '\0');
  // The period of 23 does not divide the chunk size: 65536 leaves 9, so the second chunk starts at
  // 'j' where the first starts at 'a', and swapped or repeated chunks would show.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// The plaintext, or the error, of `file` opened by `identity`.
Result<std::string> opened(const std::string& file, const Key32& identity) {
  auto header = parse_age_header(file);
  if (!header) return std::unexpected(header.error());
  const Key32 identities[] = {identity};
  auto key = unwrap_file_key(file, *header, identities);
  if (!key) return std::unexpected(key.error());
  // A key that is merely not found is a success in unwrap_file_key, so it is turned into an error
  // here.
  if (!*key) return fail("no identity opens it");
  auto plain = decrypt_payload(file, *header, **key, kLimit);
  if (!plain) return std::unexpected(plain.error());
  return std::string(plain->view());
}

TEST(AgeFile, EveryPayloadSizeRoundTripsAndOpensWithTheStandardTool) {
  const Key32 identity = new_identity();
  // The identity under test comes second, so unwrapping must first pass over a stanza it cannot
  // open.
  const AgeRecipient recipients[] = {recipient_of(new_identity()), recipient_of(identity)};
  // An unknown stanza with an empty body, which both readers have to step over.
  const AgeStanza ours{{"corvane.test/x", "1"}, {}};
  TempDir dir;
  dir.write("key.txt", std::string(identity_text(identity).view()) + "\n");
  // The sizes sit on either side of a chunk boundary, and the last one ends exactly on a boundary
  // after several chunks.
  for (const size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
    SCOPED_TRACE(size);
    const std::string plain = text_of(size);
    const std::string file = age_encrypt(plain, recipients, {&ours, 1});
    auto back = opened(file, identity);
    ASSERT_TRUE(back) << one_line(back.error());
    // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 192 KiB of text.
    EXPECT_TRUE(*back == plain) << back->size();
    EXPECT_FALSE(opened(file, new_identity()));
    auto tool = run_program("/usr/bin/age", {"-d", "-i", dir.path() + "/key.txt"}, {.input = file});
    EXPECT_EQ(tool.status, 0) << tool.err;
    EXPECT_TRUE(tool.out == plain) << tool.out.size();
  }
}

TEST(AgeFile, WhatTheStandardToolEncryptsOpens) {
  const Key32 identity = new_identity();
  // Two full chunks and a last one of 5 bytes.
  const std::string plain = text_of(2 * kChunk + 5);
  auto tool = run_program("/usr/bin/age", {"-r", recipient_text(recipient_of(identity))}, {.input = plain});
  ASSERT_EQ(tool.status, 0) << tool.err;
  auto back = opened(tool.out, identity);
  ASSERT_TRUE(back) << one_line(back.error());
  EXPECT_EQ(*back, plain);
}

TEST(AgeFile, AlteredTruncatedOrExtendedFilesAreRefused) {
  const Key32 identity = new_identity();
  const AgeRecipient recipients[] = {recipient_of(identity)};
  const AgeStanza ours{{"corvane.test/x", "1"}, {}};
  const std::string plain = text_of(2 * kChunk + 100);
  const std::string file = age_encrypt(plain, recipients, {&ours, 1});
  auto header = parse_age_header(file);
  ASSERT_TRUE(header);
  // The first sealed chunk starts after the 16-byte nonce, and each full one takes 65536 + 16
  // bytes.
  const size_t payload = header->payload_start + 16;
  const size_t chunk = kChunk + 16;
  auto flipped = [&](size_t at) {
    std::string f = file;
    // Flipping the lowest bit turns the 'v' in the stanza's argument into 'w', which still parses,
    // so that case is left to the MAC to refuse.
    f[at] = static_cast<char>(f[at] ^ 1);
    return f;
  };
  struct Case {
    std::string label;
    std::string file;
  };
  // The cuts at whole chunks leave a chunk sealed as not last at the end, which then fails under
  // the last-chunk nonce. In the doubled file the old last chunk is followed by more bytes and
  // gets read at full size.
  const Case cases[] = {
      {"a stanza's argument", flipped(file.find("corvane.test/x") + 3)},
      {"a stanza's body", flipped(file.find('\n', file.find("-> X25519")) - 3)},
      {"the MAC", flipped(header->payload_start - 5)},
      {"the nonce", flipped(header->payload_start + 1)},
      {"a chunk", flipped(payload + chunk + 7)},
      {"the last chunk", flipped(file.size() - 1)},
      {"cut after the header", file.substr(0, header->payload_start)},
      {"cut in the nonce", file.substr(0, header->payload_start + 8)},
      {"cut at a chunk boundary", file.substr(0, payload + chunk)},
      {"cut inside a chunk", file.substr(0, payload + chunk + 100)},
      {"the last chunk removed", file.substr(0, payload + 2 * chunk)},
      {"cut by one byte", file.substr(0, file.size() - 1)},
      {"two files", file + file},
      {"a byte added", file + "x"},
      {"no version line", file.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(opened(c.file, identity));
  }
}

TEST(AgeFile, TheHeaderIsReadStrictly) {
  // 43 letters 'A' are the canonical form of 32 zero bytes, so this MAC line and the share below
  // are well formed and each case fails for the flaw noted beside it.
  const std::string mac = "--- " + std::string(43, 'A') + "\n";
  const std::string share = "-> X25519 " + std::string(43, 'A') + "\n";
  for (const std::string& header : {
           "age-encryption.org/v1\n" + mac,                                    // no stanza
           "age-encryption.org/v1\n->  X25519 a\n\n" + mac,                     // an empty argument
           "age-encryption.org/v1\n-> a\n" + std::string(65, 'A') + "\n" + mac,  // a body line too long
           "age-encryption.org/v1\n-> a\nAB\n" + mac,                           // not canonical base64
           "age-encryption.org/v1\n-> a\nAA==\n" + mac,                         // padded
           "age-encryption.org/v2\n" + share + "\n" + mac,                      // another version
           "age-encryption.org/v1\n" + share + "\n--- AAAA\n",                  // a short MAC
       }) {
    SCOPED_TRACE(header);
    EXPECT_FALSE(parse_age_header(header + std::string(40, 'x')));
  }
  // The counterpart that must pass: an unknown stanza name, a MAC that matches nothing and a
  // missing payload are no concern of the parser, which looks at form alone.
  EXPECT_TRUE(parse_age_header("age-encryption.org/v1\n-> a\nAA\n" + mac));
}

}  // namespace
}  // namespace corvane
