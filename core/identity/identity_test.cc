/*
 * Checks that new parameters carry the default costs and differing salts, that derivation errors
 * arrive wrapped, and that the returned parameters are enough to derive the same key again.
 */
#include "core/identity/identity.h"

#include <gtest/gtest.h>

#include "core/identity/derive.h"
#include "core/identity/hex.h"

namespace corvane {
namespace {

TEST(FreshKdfParams, DefaultCostsAndANewSaltEachTime) {
  KdfParams a = fresh_kdf_params();
  KdfParams b = fresh_kdf_params();
  for (const KdfParams* k : {&a, &b}) {
    EXPECT_EQ(k->version, 2);
    EXPECT_EQ(k->algorithm, "argon2id");
    EXPECT_EQ(k->m_cost, 262144u);
    EXPECT_EQ(k->t_cost, 3u);
    EXPECT_EQ(k->p_cost, 4u);
    ASSERT_EQ(k->salt_hex.size(), 64u);
    EXPECT_EQ(k->salt_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(a.salt_hex, b.salt_hex);
}

TEST(DeriveIdentity, WrapsDerivationFailures) {
  // Each of these is empty once whitespace is stripped; the last is U+00A0 and U+3000 in UTF-8, so
  // Unicode spaces count too.
  for (std::string mantra : {"", " \t\n", "\xC2\xA0\xE3\x80\x80"}) {
    auto r = derive_identity(mantra);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error("Identity key derivation failed", {"Passphrase must not be empty after normalisation"}));
  }
}

// The one full-size derivation among the unit tests (256 MiB, three passes).
TEST(DeriveIdentity, KeyIsTheSeedOfTheMantraUnderTheReturnedParameters) {
  auto identity = derive_identity("  correct horse battery staple\n").value();
  EXPECT_EQ(identity.kdf.m_cost, 262144u);
  EXPECT_EQ(identity.kdf.salt_hex.size(), 64u);
  // The spaces and line feed around the first mantra are gone here, yet the seed matches, because
  // normalisation drops them before hashing.
  auto again = derive_seed("correct horse battery staple", identity.kdf).value();
  EXPECT_TRUE(again == identity.keys.secret_seed);
  EXPECT_EQ(key_pair_from_seed(again).public_key, identity.keys.public_key);
}

}  // namespace
}  // namespace corvane
