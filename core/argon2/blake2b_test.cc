#include "core/argon2/blake2b.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace corvane::argon2_detail {
namespace {

std::vector<uint8_t> openssl_blake2b512(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(64);
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr), 1);
  EXPECT_EQ(len, 64u);
  return out;
}

// Lengths around the 128-byte block edges, fed whole and in random pieces.
TEST(Blake2b, MatchesOpenSslForEveryLengthAndSplit) {
  std::mt19937_64 rng(5);
  for (size_t len = 0; len <= 520; ++len) {
    std::vector<uint8_t> data(len);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    const auto expected = openssl_blake2b512(data);

    std::vector<uint8_t> whole(64), pieces(64);
    {
      Blake2b h(64);
      h.update(data);
      h.final(whole.data());
    }
    {
      Blake2b h(64);
      std::span<const uint8_t> rest = data;
      while (!rest.empty()) {
        size_t n = std::min<size_t>(rest.size(), rng() % 200);
        h.update(rest.first(n));
        rest = rest.subspan(n);
      }
      h.final(pieces.data());
    }
    EXPECT_EQ(whole, expected) << "length " << len;
    EXPECT_EQ(pieces, expected) << "length " << len;
  }
}

// H' up to 64 bytes is one Blake2b over the length prefix and the input.
TEST(Blake2bLong, SixtyFourBytesIsBlake2bOfLengthAndInput) {
  std::vector<uint8_t> input(100);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> prefixed = {64, 0, 0, 0};
  prefixed.insert(prefixed.end(), input.begin(), input.end());
  std::vector<uint8_t> out(64);
  blake2b_long(out, input);
  EXPECT_EQ(out, openssl_blake2b512(prefixed));
}

// Longer outputs chain 64-byte hashes and keep the first half of each but the last.
TEST(Blake2bLong, LongOutputChainsSixtyFourByteHashes) {
  std::vector<uint8_t> input = {1, 2, 3};
  std::vector<uint8_t> out(1024);
  blake2b_long(out, input);

  std::vector<uint8_t> v = openssl_blake2b512(std::vector<uint8_t>{0, 4, 0, 0, 1, 2, 3});
  std::vector<uint8_t> expected(v.begin(), v.begin() + 32);
  for (int i = 2; i <= 31; ++i) {
    v = openssl_blake2b512(v);
    expected.insert(expected.end(), v.begin(), i == 31 ? v.end() : v.begin() + 32);
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace corvane::argon2_detail
