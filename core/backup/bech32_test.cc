/*
 * Checks the Bech32 code against known strings and the age keys against a known pair. The Bech32
 * test decodes and encodes again, the key tests go through identity file, recipient and both text
 * forms, and the last test covers the derivation from a seed. Expected failures are tested as
 * well, so that a reader that accepts too much is noticed.
 */
#include "core/backup/bech32.h"

#include <gtest/gtest.h>

#include "core/backup/age_key.h"

namespace corvane {
namespace {

TEST(Bech32, ReadsTheReferenceStringsAndRefusesTheBrokenOnes) {
  // BIP 173's valid strings, and its invalid ones that this reader can see.
  for (const char* valid : {"A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                            "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w"}) {
    SCOPED_TRACE(valid);
    auto decoded = bech32_decode(valid);
    // ASSERT rather than EXPECT, because the lines after it dereference the result.
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Encoding again gives the string back in lower case.
    std::string lower(valid);
    // The cast matters because std::tolower is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(bech32_encode(decoded->hrp, decoded->data).view(), lower);
  }
  // The reasons differ: no separator, an empty prefix, a character outside the alphabet, a
  // checksum of five characters, a wrong checksum, mixed case.
  for (const char* invalid : {"pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "A1G7SGD8", "10a06t8",
                              "1qzzfhee", "a12UEL5L", "a12uel5m"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(bech32_decode(invalid));
  }
}

// The example key pair of the age format's description.
TEST(AgeKey, TheFormatsExampleIdentityGivesItsRecipient) {
  auto identities = parse_identity_file(
      "# created: 2006-01-02T15:04:05Z\n\nAGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX\n");
  ASSERT_TRUE(identities) << identities.error().message;
  ASSERT_EQ(identities->size(), 1u);
  EXPECT_EQ(recipient_text(recipient_of(identities->front())),
            "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
  EXPECT_EQ(identity_text(identities->front()).view(),
            "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX");
  auto recipient = parse_recipient("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
  ASSERT_TRUE(recipient);
  EXPECT_EQ(*recipient, recipient_of(identities->front()));

  // One changed last character breaks the checksum; the next string is sound Bech32 but has the
  // wrong prefix.
  EXPECT_FALSE(parse_recipient("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwk"));
  EXPECT_FALSE(parse_recipient("AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX"));
  EXPECT_FALSE(parse_identity_file("# only a comment\n"));
  EXPECT_FALSE(parse_identity_file("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj\n"));
}

TEST(AgeKey, TheBackupKeyIsTheSeedsOwnAndNotTheSeed) {
  Seed a, b;
  std::fill(a.data(), a.data() + a.size(), 1);
  std::fill(b.data(), b.data() + b.size(), 2);
  const Key32 key_a = backup_identity(a);
  EXPECT_EQ(identity_text(key_a).view(), identity_text(backup_identity(a)).view());
  EXPECT_NE(identity_text(key_a).view(), identity_text(backup_identity(b)).view());
  // The derived key must differ from the seed it comes from.
  EXPECT_FALSE(std::equal(key_a.data(), key_a.data() + 32, a.data()));
}

}  // namespace
}  // namespace corvane
