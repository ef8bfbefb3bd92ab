/*
 * Checks read_kdf_section through server.toml text: kdf_text builds a good file with chosen lines
 * of its [kdf] section swapped, read parses it and judges the section, and each test compares the
 * result. A case built this way differs from a good section only in the lines it names, so the
 * error it gets can be laid to those lines. The last test sets the section's verdict on costs
 * beside that of derive_seed, so that the two cannot drift apart unnoticed.
 */
#include "core/server_config/kdf_section.h"

#include "core/identity/derive.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace corvane {
namespace {

// 64 digits, so 32 bytes, the one length accepted. The letters among them give the upper-case
// check something to change.
const std::string kSalt = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

using Lines = std::map<std::string, std::string>;

// server.toml text whose [kdf] section has some lines replaced (an empty
// replacement drops the line).
std::string kdf_text(const Lines& replaced = {}) {
  // An array and not a map, since the order here is the order of the lines in the text. A key in
  // `replaced` that matches no name is ignored, so a misspelt one leaves the section good.
  const std::pair<const char*, std::string> lines[] = {
      {"version", "version = 2"},    {"algorithm", "algorithm = \"argon2id\""},
      {"m_cost", "m_cost = 262144"}, {"t_cost", "t_cost = 3"},
      {"p_cost", "p_cost = 4"},      {"salt_hex", "salt_hex = \"" + kSalt + "\""},
  };
  std::string text = "[server]\nidentity_key = \"x\"\n\n[kdf]\n";
  for (const auto& [name, line] : lines) {
    auto found = replaced.find(name);
    const std::string& chosen = found == replaced.end() ? line : found->second;
    if (!chosen.empty()) text += chosen + "\n";
  }
  return text + "\n[network]\nmtu = 1300\n";
}

std::string one(const std::string& key, const std::string& line) { return kdf_text({{key, line}}); }

Result<KdfParams> read(const std::string& text) {
  auto document = parse_server_document(text);
  if (!document) return std::unexpected(document.error());
  return read_kdf_section(document->kdf);
}

TEST(ReadKdfSection, ReadsWhatBootstrapWrites) {
  auto kdf = read(kdf_text());
  ASSERT_TRUE(kdf) << kdf.error().message;
  // Only the salt is set, so the test holds as long as the defaults of KdfParams are the costs
  // kdf_text writes: 262144, 3 and 4. A new default has to be made there too.
  KdfParams want;
  want.salt_hex = kSalt;
  EXPECT_EQ(*kdf, want);
}

TEST(ReadKdfSection, AcceptsEveryValueDeriveSeedAcceptsUpToTheMemoryLimit) {
  struct Case {
    Lines lines;
    uint32_t KdfParams::*field;
    uint32_t value;
  };
  // The bounds meet here. Memory must be at least 8 KiB for each lane, so p_cost = 4 needs 32 and
  // p_cost = 1 needs 8, and at the limit of 4194304 KiB the most lanes are 4194304 / 8 = 524288.
  const Case cases[] = {
      {{{"m_cost", "m_cost = 4194304"}}, &KdfParams::m_cost, 4194304},  // exactly 4 GiB
      {{{"m_cost", "m_cost = 32"}}, &KdfParams::m_cost, 32},            // 8 x p_cost
      {{{"m_cost", "m_cost = 8"}, {"p_cost", "p_cost = 1"}}, &KdfParams::m_cost, 8},
      {{{"t_cost", "t_cost = 1"}}, &KdfParams::t_cost, 1},
      {{{"m_cost", "m_cost = 4194304"}, {"p_cost", "p_cost = 524288"}}, &KdfParams::p_cost, 524288},
  };
  for (const auto& c : cases) {
    auto kdf = read(kdf_text(c.lines));
    ASSERT_TRUE(kdf) << kdf_text(c.lines) << kdf.error().message;
    EXPECT_EQ((*kdf).*c.field, c.value) << kdf_text(c.lines);
  }
  // Either case of hex digit, as every salt decoder here accepts.
  std::string upper = kSalt;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto kdf = read(one("salt_hex", "salt_hex = \"" + upper + "\""));
  ASSERT_TRUE(kdf);
  // The salt comes back as written, not folded to lower case.
  EXPECT_EQ(kdf->salt_hex, upper);
}

TEST(ReadKdfSection, RefusesEachFaultWithItsOwnMessage) {
  struct Case {
    std::string text;
    Error want;
  };
  const std::string bad = "Invalid Argon2 parameters: ";
  const std::string over_limit = "KiB is above the limit of 4194304 KiB (4 GiB)";
  // Cases with one fault pin a message, cases with two pin which check speaks first. Version 258
  // is 2 in its low byte, so it would pass if the value were narrowed to 8 bits before the
  // comparison. With p_cost = 16777216 alone, the needed memory is 8 x 16777216 = 134217728 KiB,
  // far above the 262144 in the text, so the memory complaint comes before the one about threads.
  const Case cases[] = {
      {"[server]\nidentity_key = \"x\"\n", Error("Missing [kdf] section")},
      {"kdf = 5\n", Error("Invalid [kdf] section")},
      {"[[kdf]]\nversion = 2\n", Error("Invalid [kdf] section")},
      {one("version", ""), Error("Missing version in [kdf]")},
      {one("version", "version = \"2\""), Error("Invalid version in [kdf]")},
      {one("algorithm", ""), Error("Missing algorithm in [kdf]")},
      {one("algorithm", "algorithm = 1"), Error("Invalid algorithm in [kdf]")},
      {one("m_cost", ""), Error("Missing m_cost in [kdf]")},
      {one("t_cost", "t_cost = 3.0"), Error("Invalid t_cost in [kdf]")},
      {one("p_cost", "p_cost = [4]"), Error("Invalid p_cost in [kdf]")},
      {one("salt_hex", ""), Error("Missing salt_hex in [kdf]")},
      {one("salt_hex", "salt_hex = 5"), Error("Invalid salt_hex in [kdf]")},
      // Every key is present and typed before a value is judged.
      {kdf_text({{"version", "version = 3"}, {"salt_hex", ""}}), Error("Missing salt_hex in [kdf]")},
      {one("version", "version = 3"), Error("Unsupported [kdf] version 3 (expected 2)")},
      {one("version", "version = 1"), Error("Unsupported [kdf] version 1 (expected 2)")},
      {one("version", "version = 258"), Error("Unsupported [kdf] version 258 (expected 2)")},
      {one("algorithm", "algorithm = \"argon2i\""),
       Error("Unsupported [kdf] algorithm \"argon2i\" (expected \"argon2id\")")},
      {one("algorithm", "algorithm = \"ARGON2ID\""),
       Error("Unsupported [kdf] algorithm \"ARGON2ID\" (expected \"argon2id\")")},
      {one("algorithm", "algorithm = \"x\\u001b[2J\""),
       Error("Unsupported [kdf] algorithm \"x\\x1b[2J\" (expected \"argon2id\")")},
      {one("m_cost", "m_cost = -1"), Error("Invalid m_cost in [kdf]", {"-1 is outside 0 to 4294967295"})},
      {one("t_cost", "t_cost = 4294967296"), Error("Invalid t_cost in [kdf]", {"4294967296 is outside 0 to 4294967295"})},
      {one("salt_hex", "salt_hex = \"" + kSalt.substr(1) + "\""),
       Error("Invalid salt_hex in [kdf]", {"Invalid salt hex: Odd number of digits"})},
      {one("salt_hex", "salt_hex = \"g" + kSalt.substr(1) + "\""),
       Error("Invalid salt_hex in [kdf]", {"Invalid salt hex: Invalid character 'g' at position 0"})},
      {one("salt_hex", "salt_hex = \"" + kSalt.substr(2) + "\""), Error("Invalid salt_hex in [kdf]", {"31 bytes, expected 32"})},
      {one("salt_hex", "salt_hex = \"" + kSalt + "00\""), Error("Invalid salt_hex in [kdf]", {"33 bytes, expected 32"})},
      {one("salt_hex", "salt_hex = \"\""), Error("Invalid salt_hex in [kdf]", {"0 bytes, expected 32"})},
      {one("m_cost", "m_cost = 7"), Error("Invalid costs in [kdf]", {bad + "memory cost is too small"})},
      {one("m_cost", "m_cost = 31"), Error("Invalid costs in [kdf]", {bad + "memory cost is too small"})},
      {one("t_cost", "t_cost = 0"), Error("Invalid costs in [kdf]", {bad + "time cost is too small"})},
      {one("p_cost", "p_cost = 0"), Error("Invalid costs in [kdf]", {bad + "not enough threads"})},
      {one("p_cost", "p_cost = 16777216"), Error("Invalid costs in [kdf]", {bad + "memory cost is too small"})},
      // With memory enough for every lane, the lane bound speaks before the
      // memory limit.
      {kdf_text({{"m_cost", "m_cost = 134217728"}, {"p_cost", "p_cost = 16777216"}}),
       Error("Invalid costs in [kdf]", {bad + "too many threads"})},
      {one("m_cost", "m_cost = 4194305"), Error("Invalid costs in [kdf]", {"m_cost 4194305 " + over_limit})},
      {one("m_cost", "m_cost = 4294967295"), Error("Invalid costs in [kdf]", {"m_cost 4294967295 " + over_limit})},
      // A bad salt hex comes first, its length after the costs, as in a derivation.
      {kdf_text({{"m_cost", "m_cost = 7"}, {"salt_hex", "salt_hex = \"0\""}}),
       Error("Invalid salt_hex in [kdf]", {"Invalid salt hex: Odd number of digits"})},
      {kdf_text({{"m_cost", "m_cost = 7"}, {"salt_hex", "salt_hex = \"00\""}}),
       Error("Invalid costs in [kdf]", {bad + "memory cost is too small"})},
  };
  for (const auto& c : cases) {
    auto kdf = read(c.text);
    // Has to stop the test on failure, because error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(kdf) << c.text;
    EXPECT_EQ(kdf.error(), c.want) << c.text;
  }
}

// The section's cost check is derive_seed's own: the same verdict and reason
// for every small triple around the bounds.
TEST(ReadKdfSection, CostBoundsAgreeWithDeriveSeed) {
  // The memory values lie at and just below 8 x p for 1, 2 and 4 lanes: 8, 16 and 32, with 7, 15
  // and 31 beside them. The 56 triples stay cheap because none asks for more than 32 KiB.
  for (uint32_t m : {0u, 7u, 8u, 15u, 16u, 31u, 32u})
    for (uint32_t t : {0u, 1u})
      for (uint32_t p : {0u, 1u, 2u, 4u}) {
        const std::string text = kdf_text({{"m_cost", "m_cost = " + std::to_string(m)},
                                           {"t_cost", "t_cost = " + std::to_string(t)},
                                           {"p_cost", "p_cost = " + std::to_string(p)}});
        auto section = read(text);
        KdfParams kdf;
        kdf.m_cost = m, kdf.t_cost = t, kdf.p_cost = p, kdf.salt_hex = kSalt;
        auto seed = derive_seed("mantra", kdf);
        ASSERT_EQ(section.has_value(), seed.has_value()) << text;
        if (!seed) {
          // Only the cause is compared: the section puts its own message, "Invalid costs in
          // [kdf]", above the reason it shares with derive_seed.
          EXPECT_EQ(section.error().causes, std::vector<std::string>{seed.error().message}) << text;
        }
      }
}

}  // namespace
}  // namespace corvane
