// The fill kernel for CPUs with AVX2: four 64-bit lanes per instruction.
#include "core/argon2/fill.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace corvane::argon2_detail {
namespace {

#define KERNEL_TARGET __attribute__((target("avx2")))
#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

KERNEL_INLINE __m256i fba(__m256i a, __m256i b) {
  __m256i m = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(m, m));
}

KERNEL_INLINE __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

KERNEL_INLINE __m256i rotr24(__m256i x) {
  const __m256i r24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                       3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, r24);
}

KERNEL_INLINE __m256i rotr16(__m256i x) {
  const __m256i r16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                       2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, r16);
}

KERNEL_INLINE __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

KERNEL_INLINE void gb(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = fba(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = fba(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = fba(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = fba(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// P over one row held as (v0..v3), (v4..v7), (v8..v11), (v12..v15): the
// column step directly, the diagonal step after rotating b, c and d.
KERNEL_INLINE void permute_row(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// P over two columns at once: s[k] holds word pairs (v2k, v2k+1) of both
// columns, one per 128-bit half. The column step pairs s0,s2,s4,s6 and
// s1,s3,s5,s7 as they are; the diagonal step needs the odd/even words of
// neighbouring registers swapped within each half.
KERNEL_INLINE void permute_columns(__m256i* s) {
  gb(s[0], s[2], s[4], s[6]);
  gb(s[1], s[3], s[5], s[7]);
  __m256i b0 = _mm256_alignr_epi8(s[3], s[2], 8);  // v5, v6
  __m256i b1 = _mm256_alignr_epi8(s[2], s[3], 8);  // v7, v4
  __m256i d0 = _mm256_alignr_epi8(s[6], s[7], 8);  // v15, v12
  __m256i d1 = _mm256_alignr_epi8(s[7], s[6], 8);  // v13, v14
  gb(s[0], b0, s[5], d0);
  gb(s[1], b1, s[4], d1);
  s[2] = _mm256_alignr_epi8(b0, b1, 8);  // v4, v5
  s[3] = _mm256_alignr_epi8(b1, b0, 8);  // v6, v7
  s[6] = _mm256_alignr_epi8(d1, d0, 8);  // v12, v13
  s[7] = _mm256_alignr_epi8(d0, d1, 8);  // v14, v15
}

template <class AfterFirstWord>
KERNEL_INLINE void compress_block(const Block* x, const Block* y, Block* out, bool xor_out,
                                  AfterFirstWord&& after) {
  alignas(64) Block r, z;
  const __m256i* xv = reinterpret_cast<const __m256i*>(x->v);
  const __m256i* yv = reinterpret_cast<const __m256i*>(y->v);
  __m256i* rv = reinterpret_cast<__m256i*>(r.v);
  __m256i* zv = reinterpret_cast<__m256i*>(z.v);
  __m256i* ov = reinterpret_cast<__m256i*>(out->v);

  // Rows, two at a time for instruction-level parallelism.
  #pragma GCC unroll 16
  for (int row = 0; row < 8; row += 2) {
    __m256i a0 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 0), _mm256_load_si256(yv + 4 * row + 0));
    __m256i b0 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 1), _mm256_load_si256(yv + 4 * row + 1));
    __m256i c0 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 2), _mm256_load_si256(yv + 4 * row + 2));
    __m256i d0 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 3), _mm256_load_si256(yv + 4 * row + 3));
    __m256i a1 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 4), _mm256_load_si256(yv + 4 * row + 4));
    __m256i b1 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 5), _mm256_load_si256(yv + 4 * row + 5));
    __m256i c1 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 6), _mm256_load_si256(yv + 4 * row + 6));
    __m256i d1 = _mm256_xor_si256(_mm256_load_si256(xv + 4 * row + 7), _mm256_load_si256(yv + 4 * row + 7));
    _mm256_store_si256(rv + 4 * row + 0, a0);
    _mm256_store_si256(rv + 4 * row + 1, b0);
    _mm256_store_si256(rv + 4 * row + 2, c0);
    _mm256_store_si256(rv + 4 * row + 3, d0);
    _mm256_store_si256(rv + 4 * row + 4, a1);
    _mm256_store_si256(rv + 4 * row + 5, b1);
    _mm256_store_si256(rv + 4 * row + 6, c1);
    _mm256_store_si256(rv + 4 * row + 7, d1);
    permute_row(a0, b0, c0, d0);
    permute_row(a1, b1, c1, d1);
    _mm256_store_si256(zv + 4 * row + 0, a0);
    _mm256_store_si256(zv + 4 * row + 1, b0);
    _mm256_store_si256(zv + 4 * row + 2, c0);
    _mm256_store_si256(zv + 4 * row + 3, d0);
    _mm256_store_si256(zv + 4 * row + 4, a1);
    _mm256_store_si256(zv + 4 * row + 5, b1);
    _mm256_store_si256(zv + 4 * row + 6, c1);
    _mm256_store_si256(zv + 4 * row + 7, d1);
  }

  // Columns, two at a time (words 4q..4q+3 of every row), then the final
  // xor with r (and with the old block). `after` runs as soon as the first
  // word of the output is known, while three column pairs remain.
  #pragma GCC unroll 16
  for (int q = 0; q < 4; ++q) {
    __m256i s[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) s[k] = _mm256_load_si256(zv + 4 * k + q);
    permute_columns(s);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      __m256i v = _mm256_xor_si256(s[k], _mm256_load_si256(rv + 4 * k + q));
      if (xor_out) v = _mm256_xor_si256(v, _mm256_load_si256(ov + 4 * k + q));
      _mm256_store_si256(ov + 4 * k + q, v);
    }
    if (q == 0) after();  // the output's first word is final
  }
}

#include "core/argon2/fill_segment.inc"

}  // namespace

KERNEL_TARGET void compress_avx2(const Block* x, const Block* y, Block* out, bool xor_out) {
  compress_block(x, y, out, xor_out, [] {});
}

KERNEL_TARGET void fill_segments_avx2(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes,
                                      uint32_t count) {
  fill_segments_impl(in, pass, slice, lanes, count);
}

}  // namespace corvane::argon2_detail

#else

// Never chosen on other CPUs; kept so that every kernel name links.
namespace corvane::argon2_detail {

void compress_avx2(const Block* x, const Block* y, Block* out, bool xor_out) {
  compress_portable(x, y, out, xor_out);
}

void fill_segments_avx2(const Instance& in, uint32_t pass, uint32_t slice, const uint32_t* lanes, uint32_t count) {
  fill_segments_portable(in, pass, slice, lanes, count);
}

}  // namespace corvane::argon2_detail

#endif
