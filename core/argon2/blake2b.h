// Blake2b (RFC 7693) with any output length from 1 to 64 bytes, and the
// variable-length hash H' that Argon2 builds on it. Only used for the
// derivation's first and last steps, so it is kept small and portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::argon2_detail {

class Blake2b {
 public:
  explicit Blake2b(size_t out_len);  // 1..64
  ~Blake2b();
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;

  void update(std::span<const uint8_t> data);
  // Writes the out_len bytes of the digest; the object is spent afterwards.
  void final(uint8_t* out);

 private:
  void compress(const uint8_t* block, bool last);

  uint64_t h_[8];
  uint64_t counter_ = 0;  // bytes hashed so far (inputs here stay far below 2^64)
  uint8_t buffer_[128];
  size_t buffered_ = 0;
  size_t out_len_;
};

// H'(input) of out_len bytes: Blake2b over LE32(out_len) || input, extended
// by chained 64-byte hashes when more than 64 bytes are asked for.
void blake2b_long(std::span<uint8_t> out, std::span<const uint8_t> input);

}  // namespace corvane::argon2_detail
