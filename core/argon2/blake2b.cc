/*
 * Computes unkeyed Blake2b incrementally and builds Argon2's variable-length hash on top of it.
 * Input collects in a 128-byte buffer that is compressed into the chaining state when more data
 * follows, and finalisation pads and compresses what is left with the last-block flag set. An
 * object therefore serves one message: updates in order, then a single final. The long hash runs a
 * fresh object for each link of its chain.
 */
#include "core/argon2/blake2b.h"

#include <algorithm>
#include <cstring>

#include "core/common/secret.h"

namespace corvane::argon2_detail {
namespace {

constexpr uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// The message word order of each round. Rows 10 and 11 repeat rows 0 and 1, so compress can walk
// the table directly without reducing the round number modulo 10.
constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// n must lie in 1..63, since a shift by 64 would be undefined.
inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Blake2b::Blake2b(size_t out_len) : out_len_(out_len) {
  std::copy(std::begin(kIv), std::end(kIv), h_);
  // Folds in the parameter word: digest length in the low byte, no key, fanout 1 and depth 1. For
  // 64 bytes it is 0x01010040. Because the length enters the state, a shorter digest is not a
  // prefix of a longer one.
  h_[0] ^= 0x01010000ULL ^ out_len;
}

Blake2b::~Blake2b() {
  secure_wipe(h_, sizeof h_);
  secure_wipe(buffer_, sizeof buffer_);
}

void Blake2b::compress(const uint8_t* block, bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  // counter_ must already include this block's bytes. The counter's upper 64 bits are taken as
  // zero, so v[13] stays as it is.
  v[12] ^= counter_;
  if (last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
  };
  for (const auto& s : kSigma) {
    // Four calls mix the columns of the 4x4 state, the next four its diagonals.
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  secure_wipe(m, sizeof m);
  secure_wipe(v, sizeof v);
}

void Blake2b::update(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // The last block must go through final() with its flag, so a full buffer
    // is compressed only once more input is known to follow.
    if (buffered_ == sizeof buffer_) {
      counter_ += sizeof buffer_;
      compress(buffer_, false);
      buffered_ = 0;
    }
    // An update of 200 bytes into an empty buffer copies 128, compresses them on the next turn and
    // leaves 72 buffered.
    size_t n = std::min(data.size(), sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, data.data(), n);
    buffered_ += n;
    data = data.subspan(n);
  }
}

void Blake2b::final(uint8_t* out) {
  // Counts only real input, not the zero padding added next. An empty message still compresses one
  // all-zero block, with a counter of 0.
  counter_ += buffered_;
  std::memset(buffer_ + buffered_, 0, sizeof buffer_ - buffered_);
  compress(buffer_, true);
  uint8_t digest[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) digest[8 * i + j] = static_cast<uint8_t>(h_[i] >> (8 * j));
  std::memcpy(out, digest, out_len_);
  secure_wipe(digest, sizeof digest);
}

void blake2b_long(std::span<uint8_t> out, std::span<const uint8_t> input) {
  uint8_t len[4];
  store32(len, static_cast<uint32_t>(out.size()));
  if (out.size() <= 64) {
    Blake2b h(out.size());
    h.update(len);
    h.update(input);
    h.final(out.data());
    return;
  }
  // Chained 64-byte hashes, each contributing its first half; the last one
  // is as long as what remains.
  uint8_t v[64];
  {
    Blake2b h(64);
    h.update(len);
    h.update(input);
    h.final(v);
  }
  size_t pos = 0;
  std::memcpy(out.data(), v, 32);
  pos += 32;
  // Strictly more than 64, so the last hash yields 33 to 64 bytes. For 1024 bytes, 32 come from
  // the first hash, 29 turns here add 928, and the last supplies 64.
  while (out.size() - pos > 64) {
    Blake2b h(64);
    // update copies v into the object's buffer, so final may overwrite v with the next link.
    h.update(v);
    h.final(v);
    std::memcpy(out.data() + pos, v, 32);
    pos += 32;
  }
  Blake2b h(out.size() - pos);
  h.update(v);
  h.final(out.data() + pos);
  secure_wipe(v, sizeof v);
}

}  // namespace corvane::argon2_detail
