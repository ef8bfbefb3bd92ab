/*
 * Checks the path from passphrase to seed through tables of cases: known tags, spellings that must
 * or must not share a seed, refusals and their order, and the smallest accepted costs. The thread
 * count and the normalisation are tested on their own. small_params builds the parameters, and
 * seed_hex runs derive_seed and gives the seed as hex, so that tags and seeds compare as text.
 */
#include "core/identity/derive.h"

#include <gtest/gtest.h>

#include "core/identity/argon2id.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"

namespace corvane {
namespace {

// Small costs keep each derivation to a fraction of a millisecond.
KdfParams small_params(std::string salt_hex, uint32_t t = 1, uint32_t m = 64, uint32_t p = 1) {
  // algorithm and version keep their defaults, as derive_seed does not read them.
  KdfParams kdf;
  kdf.salt_hex = std::move(salt_hex);
  kdf.t_cost = t;
  kdf.m_cost = m;
  kdf.p_cost = p;
  return kdf;
}

// Eight bytes, the shortest salt argon2id_tag accepts.
const std::string kSomesalt = "736f6d6573616c74";  // "somesalt"

std::string seed_hex(std::string_view passphrase, const KdfParams& kdf) {
  auto seed = derive_seed(passphrase, kdf);
  // ASSERT_TRUE would need a void function. The failure is recorded here, so two refused
  // passphrases cannot pass by both giving an empty string.
  EXPECT_TRUE(seed.has_value()) << passphrase << ": " << (seed ? "" : seed.error().message);
  return seed ? to_hex(seed->span()) : "";
}

// Tags computed independently with Debian's argon2 tool, e.g.
//   echo -n password | argon2 somesalt -id -t 2 -k 64 -p 4 -l 32 -r
// The passphrases here differ from the tool's input only in NFKC-equivalent
// forms and surrounding White_Space, which the derivation removes.
TEST(DeriveSeed, MatchesIndependentArgon2idTags) {
  // In the case with m 100 and p 3, memory goes in steps of 4 * 3 = 12 blocks, so 96 are filled.
  // The tag still depends on the 100 as given, which is hashed in at the start.
  const struct {
    std::string passphrase;
    std::string salt_hex;
    uint32_t t, m, p;
    std::string tag;
  } cases[] = {
      {"password", kSomesalt, 1, 64, 1, "729a085cb852cfcfba1f6cb04d68fa0b7a44eef0ee37fe68030a50a9919d0c90"},
      {"password", kSomesalt, 2, 64, 4, "d5c9390a99a81e3f629e46c128a55ab5d83cf01f24b257d33166a330e16d94b0"},
      {"password", kSomesalt, 3, 256, 2, "a310b78b9d731973af66dd26ae42ee0bd793f793b258db359617655adb4bf6b5"},
      // Memory that is not a multiple of four blocks per lane is rounded down.
      {"password", kSomesalt, 1, 100, 3, "45336812bbcdeb98b6598628da79119cd0e4e30add9fa451f5bf3216dee594f4"},
      {"password", kSomesalt, 1, 8, 1, "f139d45fac6c1803c216db112f47e60176f5dec059f3943c32a3aca5e1aab965"},
      {"pass", "73616c7473616c74", 1, 64, 1,
       "eb6697954c329a4bd5d06928ff13237a4b1e184590a366d6cdf34c8d95c22acd"},
      // Upper-case salt digits, full-width letters, surrounding white space.
      {" \t\xEF\xBD\x8D\xEF\xBD\x99 secret mantra\r\n", "732BA0CA61B33FE8", 3, 64, 4,
       "e291d81767c1cf35b2ff123613de45c131ae0c47063245eb39d6abd00bf996e2"},
      // Decomposed accent, inner no-break space.
      {"cafe\xCC\x81\xC2\xA0" "au lait", kSomesalt, 2, 64, 2,
       "c950085a64d1561d734a71bb26132bb0c344d49b8a70534cf7568b04308efd8f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seed_hex(c.passphrase, small_params(c.salt_hex, c.t, c.m, c.p)), c.tag) << c.passphrase;
}

TEST(DeriveSeed, NfkcEquivalentsShareOneSeed) {
  const KdfParams kdf = small_params(kSomesalt);
  // NFKC runs before the trim. U+00A0 and U+3000 fold to a plain space, which stays inside the
  // text and is trimmed at its ends; U+2028 does not fold and is trimmed as White_Space itself.
  const struct {
    const char* what;
    std::string a, b;
  } same[] = {
      {"full-width letters", "\xEF\xBC\xB0\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93", "Pass"},
      {"precomposed and decomposed accent", "caf\xC3\xA9", "cafe\xCC\x81"},
      {"inner no-break space", "two\xC2\xA0words", "two words"},
      {"surrounding spaces", "  mantra  ", "mantra"},
      {"surrounding white space of every kind", "\xE3\x80\x80\xC2\xA0\t\n mantra\xE2\x80\xA8\r\n", "mantra"},
      {"ligature", "\xEF\xAC\x81ne", "fine"},
      {"ideographic space inside", "a\xE3\x80\x80" "b", "a b"},
  };
  for (const auto& c : same) EXPECT_EQ(seed_hex(c.a, kdf), seed_hex(c.b, kdf)) << c.what;

  // Near misses that must stay apart: NFKC keeps letter case, and neither U+200B nor U+FEFF is
  // White_Space, so the trim leaves them in place.
  const struct {
    const char* what;
    std::string a, b;
  } different[] = {
      {"letter case", "Mantra", "mantra"},
      {"zero width space is not white space", "\xE2\x80\x8Bmantra", "mantra"},
      {"byte order mark is kept", "\xEF\xBB\xBFmantra", "mantra"},
      {"inner space", "man tra", "mantra"},
  };
  for (const auto& c : different) EXPECT_NE(seed_hex(c.a, kdf), seed_hex(c.b, kdf)) << c.what;
}

TEST(DeriveSeed, IsDeterministicAndIgnoresNameAndVersion) {
  const KdfParams kdf = small_params("00112233445566778899aabbccddeeff", 2, 64, 2);
  auto first = derive_seed("mantra", kdf).value();
  EXPECT_TRUE(derive_seed("mantra", kdf).value() == first);
  EXPECT_EQ(key_pair_from_seed(derive_seed("mantra", kdf).value()).public_key,
            key_pair_from_seed(first).public_key);

  KdfParams renamed = kdf;
  // Only the passphrase, the salt and the costs reach argon2id_tag, so another name or version
  // must give the same seed.
  renamed.algorithm = "scrypt";
  renamed.version = 7;
  EXPECT_TRUE(derive_seed("mantra", renamed).value() == first);

  KdfParams upper = kdf;
  // The salt is decoded to bytes before it is used, so the case of its digits must not matter.
  upper.salt_hex = "00112233445566778899AABBCCDDEEFF";
  EXPECT_TRUE(derive_seed("mantra", upper).value() == first);

  // Every cost and the salt take part.
  for (KdfParams changed : {small_params(kdf.salt_hex, 3, 64, 2), small_params(kdf.salt_hex, 2, 72, 2),
                            small_params(kdf.salt_hex, 2, 64, 1),
                            small_params("00112233445566778899aabbccddeefe", 2, 64, 2)})
    EXPECT_FALSE(derive_seed("mantra", changed).value() == first) << changed.salt_hex << " " << changed.t_cost
                                                                   << " " << changed.m_cost << " " << changed.p_cost;
}

// Pins the order of the checks: passphrase, salt hex, costs as cost_error takes them, then the
// salt length in argon2id_tag. Cases with several faults show which one wins: a blank passphrase
// with salt "xyz" and zero costs is refused for the passphrase.
TEST(DeriveSeed, RefusalsComeInTheirOrder) {
  const std::string salt = kSomesalt;
  // 64 digits with the bad one first: the length is even, so the refusal is about the character.
  const std::string g_salt = "g" + std::string(63, '0');
  // Each lane needs 8 KiB, so 4 lanes need 32 and 31 is refused. The case with 0x1000000 lanes
  // takes the largest m_cost because anything below 0x8000000 would be refused for memory before
  // the lanes are looked at.
  const struct {
    const char* what;
    std::string passphrase;
    KdfParams kdf;
    std::string message;
  } cases[] = {
      {"empty", "", small_params(salt), "Passphrase must not be empty after normalisation"},
      {"white space only", " \t\r\n\xC2\xA0\xE3\x80\x80", small_params(salt),
       "Passphrase must not be empty after normalisation"},
      {"empty before a bad salt", "  ", small_params("xyz", 0, 0, 0),
       "Passphrase must not be empty after normalisation"},
      {"63 digits", "p", small_params(std::string(63, 'a')), "Invalid salt hex: Odd number of digits"},
      {"odd length before a bad digit", "p", small_params("g" + std::string(62, '0')),
       "Invalid salt hex: Odd number of digits"},
      {"bad first digit", "p", small_params(g_salt), "Invalid salt hex: Invalid character 'g' at position 0"},
      {"bad later digit", "p", small_params("0123456789abcdeG"),
       "Invalid salt hex: Invalid character 'G' at position 15"},
      {"salt before costs", "p", small_params(g_salt, 0, 0, 0),
       "Invalid salt hex: Invalid character 'g' at position 0"},
      {"m_cost 7", "p", small_params(salt, 1, 7, 1), "Invalid Argon2 parameters: memory cost is too small"},
      {"m_cost 31 with 4 lanes", "p", small_params(salt, 1, 31, 4),
       "Invalid Argon2 parameters: memory cost is too small"},
      {"memory before time", "p", small_params(salt, 0, 7, 0),
       "Invalid Argon2 parameters: memory cost is too small"},
      {"t_cost 0", "p", small_params(salt, 0, 64, 1), "Invalid Argon2 parameters: time cost is too small"},
      {"time before lanes", "p", small_params(salt, 0, 64, 0), "Invalid Argon2 parameters: time cost is too small"},
      {"p_cost 0", "p", small_params(salt, 1, 64, 0), "Invalid Argon2 parameters: not enough threads"},
      {"p_cost above 2^24-1", "p", small_params(salt, 1, 0xFFFFFFFFu, 0x1000000),
       "Invalid Argon2 parameters: too many threads"},
      {"costs before salt length", "p", small_params("00112233445566", 0, 64, 1),
       "Invalid Argon2 parameters: time cost is too small"},
      {"7-byte salt", "p", small_params("00112233445566"), "Argon2id derivation failed: salt is too short"},
      {"empty salt", "p", small_params(""), "Argon2id derivation failed: salt is too short"},
  };
  for (const auto& c : cases) {
    auto r = derive_seed(c.passphrase, c.kdf);
    // Stops the test here, because r.error() must not be read while r holds a seed.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), Error(c.message)) << c.what;
  }
}

TEST(DeriveSeed, AcceptsTheSmallestBounds) {
  // Each case sits on a bound: 4 lanes take 4 * 8 = 32 KiB and 64 lanes take 512. With fewer than
  // 64 processors, the last case also has threads computing more than one lane.
  const struct {
    const char* what;
    KdfParams kdf;
  } cases[] = {
      {"8-byte salt", small_params("0011223344556677")},
      {"m_cost 32 with 4 lanes", small_params(kSomesalt, 1, 32, 4)},
      {"m_cost 8 with 1 lane", small_params(kSomesalt, 1, 8, 1)},
      {"more lanes than processors", small_params(kSomesalt, 1, 64 * 8, 64)},
  };
  for (const auto& c : cases) EXPECT_TRUE(derive_seed("p", c.kdf).has_value()) << c.what;
}

TEST(Argon2idTag, ThreadsFollowProcessorsUpToTheLanes) {
  EXPECT_EQ(argon2id_threads(1), 1u);
  // With 8 processors many is 8, so asking for 8 lanes gives 8 threads and asking for 9 still
  // gives 8.
  uint32_t many = argon2id_threads(0xFFFFFFu);
  EXPECT_GE(many, 1u);
  EXPECT_LE(argon2id_threads(2), 2u);
  EXPECT_EQ(argon2id_threads(many), many);
  EXPECT_EQ(argon2id_threads(many + 1), many);
}

TEST(NormalizeNfkc, ComposesAndFoldsCompatibilityForms) {
  // The explicit length 10 keeps the text after the inner U+0000, where a plain literal would end.
  // The split literal before "b" ends the hex escape, which would otherwise take the b as a digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"cafe\xCC\x81", "caf\xC3\xA9"},
      {"\xEF\xBC\xA1\xEF\xBD\x82", "Ab"},
      {"a\xC2\xA0" "b", "a b"},
      {"\xEF\xAC\x81", "fi"},
      {"x\xC2\xB2", "x2"},
      {"Mixed Case", "Mixed Case"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_nfkc(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
