// Fixed-size secret bytes that are wiped when the value is discarded.
#pragma once

#include <sodium/utils.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane {

// Overwrites memory in a way the compiler cannot drop as a dead store.
inline void secure_wipe(void* p, size_t n) {
  if (n != 0) sodium_memzero(p, n);
}

// Compares without an early exit, so timing tells nothing about where two
// secrets differ.
inline bool constant_time_equal(const void* a, const void* b, size_t n) { return sodium_memcmp(a, b, n) == 0; }

template <size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  explicit SecretBytes(std::span<const uint8_t, N> src) { std::copy(src.begin(), src.end(), bytes_.begin()); }
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes& operator=(const SecretBytes& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  // A moved-from secret is wiped, so no second copy lingers.
  SecretBytes(SecretBytes&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    bytes_ = o.bytes_;
    o.wipe();
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void wipe() { secure_wipe(bytes_.data(), N); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }
  std::span<uint8_t, N> span() { return bytes_; }
  std::span<const uint8_t, N> span() const { return bytes_; }

  bool operator==(const SecretBytes& o) const { return constant_time_equal(data(), o.data(), N); }

 private:
  std::array<uint8_t, N> bytes_;
};

using Seed = SecretBytes<32>;

// Overwrites a string's bytes (for hex text of secrets once it is no longer needed).
inline void wipe_string(std::string& s) {
  secure_wipe(s.data(), s.size());
  s.clear();
}

}  // namespace corvane
