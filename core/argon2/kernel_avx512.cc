// The fill kernel for CPUs with AVX-512 (F, VL, BW): eight 64-bit lanes per
// instruction, native rotations, and the whole block in registers.
#include "core/argon2/fill.h"

#if defined(__x86_64__) || defined(__i386__)

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers fill unused operands with self-initialised
// placeholders, which -Wuninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace corvane::argon2_detail {
namespace {

#define KERNEL_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512bw")))
#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

KERNEL_INLINE __m512i fba(__m512i a, __m512i b) {
  __m512i m = _mm512_mul_epu32(a, b);
  return _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(m, m));
}

KERNEL_INLINE void gb(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = fba(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = fba(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = fba(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = fba(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// P over two rows at once, one per 256-bit half: a = (v0..v3), b = (v4..v7),
// c = (v8..v11), d = (v12..v15) of each row.
KERNEL_INLINE void permute_rows(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  gb(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// P over four columns at once: s[k] holds word pairs (v2k, v2k+1) of the four
// columns, one per 128-bit lane (see the AVX2 kernel for the pairing).
KERNEL_INLINE void permute_columns(__m512i* s) {
  gb(s[0], s[2], s[4], s[6]);
  gb(s[1], s[3], s[5], s[7]);
  __m512i b0 = _mm512_alignr_epi8(s[3], s[2], 8);  // v5, v6
  __m512i b1 = _mm512_alignr_epi8(s[2], s[3], 8);  // v7, v4
  __m512i d0 = _mm512_alignr_epi8(s[6], s[7], 8);  // v15, v12
  __m512i d1 = _mm512_alignr_epi8(s[7], s[6], 8);  // v13, v14
  gb(s[0], b0, s[5], d0);
  gb(s[1], b1, s[4], d1);
  s[2] = _mm512_alignr_epi8(b0, b1, 8);  // v4, v5
  s[3] = _mm512_alignr_epi8(b1, b0, 8);  // v6, v7
  s[6] = _mm512_alignr_epi8(d1, d0, 8);  // v12, v13
  s[7] = _mm512_alignr_epi8(d0, d1, 8);  // v14, v15
}

template <class AfterFirstWord>
KERNEL_INLINE void compress_block(const Block* x, const Block* y, Block* out, bool xor_out,
                                  AfterFirstWord&& after) {
  const __m512i* xv = reinterpret_cast<const __m512i*>(x->v);
  const __m512i* yv = reinterpret_cast<const __m512i*>(y->v);
  __m512i* ov = reinterpret_cast<__m512i*>(out->v);

  // r[2 * row + h] holds words 8h..8h+7 of a row.
  __m512i r[16];
  #pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) r[k] = _mm512_xor_si512(_mm512_load_si512(xv + k), _mm512_load_si512(yv + k));

  // Rows, two per register (row i in the low half, row i+1 in the high half).
  #pragma GCC unroll 16
  for (int i = 0; i < 8; i += 2) {
    const int lo = 2 * i, hi = 2 * i + 2;
    __m512i a = _mm512_shuffle_i64x2(r[lo], r[hi], _MM_SHUFFLE(1, 0, 1, 0));
    __m512i b = _mm512_shuffle_i64x2(r[lo], r[hi], _MM_SHUFFLE(3, 2, 3, 2));
    __m512i c = _mm512_shuffle_i64x2(r[lo + 1], r[hi + 1], _MM_SHUFFLE(1, 0, 1, 0));
    __m512i d = _mm512_shuffle_i64x2(r[lo + 1], r[hi + 1], _MM_SHUFFLE(3, 2, 3, 2));
    permute_rows(a, b, c, d);
    r[lo] = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(1, 0, 1, 0));
    r[hi] = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 2, 3, 2));
    r[lo + 1] = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(1, 0, 1, 0));
    r[hi + 1] = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(3, 2, 3, 2));
  }

  // Columns, four per register (words 8h..8h+7 of every row), then the
  // final xor with x ^ y (and with the old block). `after` runs as soon as
  // the first word of the output is known, while half the columns remain.
  #pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    __m512i s[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) s[k] = r[2 * k + h];
    permute_columns(s);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      const int at = 2 * k + h;
      __m512i v = _mm512_xor_si512(s[k], _mm512_xor_si512(_mm512_load_si512(xv + at), _mm512_load_si512(yv + at)));
      if (xor_out) v = _mm512_xor_si512(v, _mm512_load_si512(ov + at));
      _mm512_store_si512(ov + at, v);
    }
    if (h == 0) after();  // the output's first word is final
  }
}

#include "core/argon2/fill_segment.inc"

}  // namespace

KERNEL_TARGET void compress_avx512(const Block* x, const Block* y, Block* out, bool xor_out) {
  compress_block(x, y, out, xor_out, [] {});
}

KERNEL_TARGET void fill_segments_avx512(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                                        uint32_t count) {
  fill_segments_impl(in, pass, slice, lanes, count);
}

}  // namespace corvane::argon2_detail

#else

// Never chosen on other CPUs; kept so that every kernel name links.
namespace corvane::argon2_detail {

void compress_avx512(const Block* x, const Block* y, Block* out, bool xor_out) {
  compress_portable(x, y, out, xor_out);
}

void fill_segments_avx512(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes, uint32_t count) {
  fill_segments_portable(in, pass, slice, lanes, count);
}

}  // namespace corvane::argon2_detail

#endif
