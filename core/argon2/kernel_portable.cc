// The fill kernel for any CPU: plain 64-bit arithmetic.
#include "core/argon2/fill.h"

namespace corvane::argon2_detail {
namespace {

#define KERNEL_TARGET

// `n` must stay within 1 to 63, since at 0 the left shift would be by 64, which C++ leaves
// undefined. The callers pass 32, 24, 16 and 63.
inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// BlaMka: the Blake2b addition with a 32x32-bit product mixed in.
inline uint64_t fba(uint64_t a, uint64_t b) {
  // The inner casts keep the low 32 bits of each operand, and widening the first back to 64 bits
  // keeps the product from being cut to 32. Sums wrap modulo 2^64. With a = 2^32 + 3 and b = 2 the
  // product term is 2 * 3 * 2 = 12, so the result is 2^32 + 17.
  return a + b + 2 * static_cast<uint64_t>(static_cast<uint32_t>(a)) * static_cast<uint32_t>(b);
}

inline void gb(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = fba(a, b);
  d = rotr(d ^ a, 32);
  c = fba(c, d);
  b = rotr(b ^ c, 24);
  a = fba(a, b);
  d = rotr(d ^ a, 16);
  c = fba(c, d);
  b = rotr(b ^ c, 63);
}

// P over 16 words.
__attribute__((always_inline)) inline void permute(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3,
                                                   uint64_t& v4, uint64_t& v5, uint64_t& v6, uint64_t& v7,
                                                   uint64_t& v8, uint64_t& v9, uint64_t& v10, uint64_t& v11,
                                                   uint64_t& v12, uint64_t& v13, uint64_t& v14, uint64_t& v15) {
  gb(v0, v4, v8, v12);
  gb(v1, v5, v9, v13);
  gb(v2, v6, v10, v14);
  gb(v3, v7, v11, v15);
  // The diagonal step reuses the words the column step just wrote, so these four calls must come
  // after the four above.
  gb(v0, v5, v10, v15);
  gb(v1, v6, v11, v12);
  gb(v2, v7, v8, v13);
  gb(v3, v4, v9, v14);
}

template <class AfterFirstWord>
inline void compress_block(const Block* x, const Block* y, Block* out, bool xor_out, AfterFirstWord&& after) {
  Block r, z;
  // `r` keeps x ^ y for the final xor because `z` is permuted in place. Both are filled before
  // `out` is written, so `out` may be the same block as `x` or `y`.
  for (int k = 0; k < 128; ++k) z.v[k] = r.v[k] = x->v[k] ^ y->v[k];
  uint64_t* v = z.v;
  // Rows: eight runs of 16 consecutive words.
  #pragma GCC unroll 8
  for (unsigned i = 0; i < 128; i += 16) {
    permute(v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5], v[i + 6], v[i + 7], v[i + 8], v[i + 9],
            v[i + 10], v[i + 11], v[i + 12], v[i + 13], v[i + 14], v[i + 15]);
  }
  // Columns: word pairs (2c, 2c+1) of every row.
  #pragma GCC unroll 8
  for (unsigned i = 0; i < 16; i += 2) {
    // At i = 2 this takes words 2, 3, 18, 19 and so on up to 114, 115.
    permute(v[i], v[i + 1], v[i + 16], v[i + 17], v[i + 32], v[i + 33], v[i + 48], v[i + 49], v[i + 64],
            v[i + 65], v[i + 80], v[i + 81], v[i + 96], v[i + 97], v[i + 112], v[i + 113]);
  }
  if (xor_out) {
    for (int k = 0; k < 128; ++k) out->v[k] ^= z.v[k] ^ r.v[k];
  } else {
    for (int k = 0; k < 128; ++k) out->v[k] = z.v[k] ^ r.v[k];
  }
  // Called once all 128 words are stored, so whatever it reads from `out` is final.
  after();
}

#include "core/argon2/fill_segment.inc"

}  // namespace

void compress_portable(const Block* x, const Block* y, Block* out, bool xor_out) {
  compress_block(x, y, out, xor_out, [] {});
}

void fill_segments_portable(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                            uint32_t count) {
  fill_segments_impl(in, pass, slice, lanes, count);
}

}  // namespace corvane::argon2_detail
