// The fill kernel for any CPU: plain 64-bit arithmetic.
#include "core/argon2/fill.h"

namespace corvane::argon2_detail {
namespace {

#define KERNEL_TARGET

inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// BlaMka: the Blake2b addition with a 32x32-bit product mixed in.
inline uint64_t fba(uint64_t a, uint64_t b) {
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

// P over 16 words given by their positions in `v`.
inline void permute(uint64_t* v, const unsigned (&i)[16]) {
  gb(v[i[0]], v[i[4]], v[i[8]], v[i[12]]);
  gb(v[i[1]], v[i[5]], v[i[9]], v[i[13]]);
  gb(v[i[2]], v[i[6]], v[i[10]], v[i[14]]);
  gb(v[i[3]], v[i[7]], v[i[11]], v[i[15]]);
  gb(v[i[0]], v[i[5]], v[i[10]], v[i[15]]);
  gb(v[i[1]], v[i[6]], v[i[11]], v[i[12]]);
  gb(v[i[2]], v[i[7]], v[i[8]], v[i[13]]);
  gb(v[i[3]], v[i[4]], v[i[9]], v[i[14]]);
}

template <class AfterFirstWord>
inline void compress_block(const Block* x, const Block* y, Block* out, bool xor_out, AfterFirstWord&& after) {
  Block r, z;
  #pragma GCC unroll 16
  for (int k = 0; k < 128; ++k) z.v[k] = r.v[k] = x->v[k] ^ y->v[k];
  // Rows: eight runs of 16 consecutive words.
  #pragma GCC unroll 16
  for (unsigned row = 0; row < 8; ++row) {
    unsigned idx[16];
    #pragma GCC unroll 16
    for (unsigned k = 0; k < 16; ++k) idx[k] = 16 * row + k;
    permute(z.v, idx);
  }
  // Columns: word pairs (2c, 2c+1) of every row.
  #pragma GCC unroll 16
  for (unsigned col = 0; col < 8; ++col) {
    unsigned idx[16];
    #pragma GCC unroll 16
    for (unsigned k = 0; k < 8; ++k) {
      idx[2 * k] = 16 * k + 2 * col;
      idx[2 * k + 1] = 16 * k + 2 * col + 1;
    }
    permute(z.v, idx);
  }
  if (xor_out) {
    #pragma GCC unroll 16
    for (int k = 0; k < 128; ++k) out->v[k] ^= z.v[k] ^ r.v[k];
  } else {
    #pragma GCC unroll 16
    for (int k = 0; k < 128; ++k) out->v[k] = z.v[k] ^ r.v[k];
  }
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
