/*
 * Checks key pairs from three sides: published vectors fix the exact output, a second
 * implementation confirms it over many seeds, and generated pairs must be distinct and consistent
 * with their own seeds. The last test covers the public key check, with keys it must accept and
 * encodings it must refuse. Keys are compared mostly as hex text, which makes a failure readable.
 */
#include "core/identity/key_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/identity/hex.h"
#include "core/identity/random.h"
#include "tests/support/reference_ed25519.h"

namespace corvane {
namespace {

// `hex` must be 64 valid digits: value() needs a successful decode, and the seed is built from a
// span of exactly 32 bytes over the result.
Seed seed_of(const std::string& hex) {
  auto bytes = decode_hex(hex).value();
  EXPECT_EQ(bytes.size(), 32u);
  return Seed(std::span<const uint8_t, 32>(bytes.data(), 32));
}

// RFC 8032, section 7.1: SECRET KEY and PUBLIC KEY of each test.
TEST(KeyPair, ReproducesRfc8032Vectors) {
  const struct {
    const char* name;
    std::string secret;
    std::string public_key;
  } vectors[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"},
  };
  for (const auto& v : vectors) {
    KeyPair pair = key_pair_from_seed(seed_of(v.secret));
    EXPECT_EQ(to_hex(pair.public_key), v.public_key) << v.name;
    // The pair must hand back the seed it was given, not the expanded secret key used while
    // computing.
    EXPECT_EQ(to_hex(pair.secret_seed.span()), v.secret) << v.name;
  }
}

// A second, independent Ed25519 implementation: edge seeds and many random
// ones give the same public key.
TEST(KeyPair, AgreesWithOpenSsl) {
  // The first seed stays as default-constructed and the second becomes all 0xff; the loop below
  // adds 500 random ones, 502 in all.
  std::vector<Seed> seeds(2);
  for (auto& b : seeds[1].span()) b = 0xff;
  for (int i = 0; i < 500; ++i) {
    Seed s;
    fill_random(s.span());
    seeds.push_back(s);
  }
  for (const Seed& seed : seeds)
    EXPECT_EQ(to_hex(key_pair_from_seed(seed).public_key), testing::reference_ed25519_public_hex(to_hex(seed.span())))
        << to_hex(seed.span());
}

TEST(KeyPair, GeneratedPairsAreFreshAndConsistent) {
  KeyPair a = generate_key_pair();
  KeyPair b = generate_key_pair();
  EXPECT_FALSE(a.secret_seed == b.secret_seed);
  EXPECT_NE(a.public_key, b.public_key);
  for (const KeyPair* p : {&a, &b}) {
    // A seed equal to a default one would mean the random fill never reached it.
    EXPECT_FALSE(p->secret_seed == Seed());
    // Computing the public key again from the stored seed shows that the two halves belong
    // together.
    EXPECT_EQ(key_pair_from_seed(p->secret_seed).public_key, p->public_key);
    std::string hex = to_hex(p->public_key);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(KeyPair, PublicKeyValidity) {
  // Keys made from seeds are points of the prime-order subgroup.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(is_valid_public_key(generate_key_pair().public_key));
  // The copy goes into a fixed 32-byte array, so `hex` must not decode to more than that; each key
  // below has 64 digits.
  auto bytes_of = [](const std::string& hex) {
    std::array<uint8_t, 32> key{};
    auto bytes = decode_hex(hex).value();
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
  };
  EXPECT_TRUE(is_valid_public_key(bytes_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  // Encodings are little-endian, so "01" followed by zeros is y = 1. The last entry is 2^255 - 19,
  // the field prime itself: its lowest byte is 256 - 19 = 237, or 0xed, and its top byte is 0x7f.
  const struct {
    const char* label;
    std::string hex;
  } refused[] = {
      {"all zero (small order)", std::string(64, '0')},
      {"the neutral point", "01" + std::string(62, '0')},
      {"not on the curve", "02" + std::string(62, '0')},
      {"not on the curve", std::string(64, '1')},
      {"y not below the field prime", "ed" + std::string(60, 'f') + "7f"},
  };
  for (const auto& r : refused) EXPECT_FALSE(is_valid_public_key(bytes_of(r.hex))) << r.label;
}

}  // namespace
}  // namespace corvane
