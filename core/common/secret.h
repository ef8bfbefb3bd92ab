// Secret bytes and text that are wiped when the value is discarded.
#pragma once

#include <sodium/utils.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Overwrites a string's whole buffer, the bytes past its end included (a
// short string lives inside the object), and empties it.
inline void wipe_string(std::string& s) noexcept {
  // Within the capacity a resize never reallocates.
  s.resize(s.capacity());
  secure_wipe(s.data(), s.size());
  s.clear();
}

// Text that holds a secret (a seed's hex, a file or a line that carries
// one). Its buffer is wiped when the value is discarded, moved from or
// reassigned, and when it grows, so no copy is left behind in freed memory.
class SecretString {
 public:
  SecretString() = default;
  // Takes over the buffer: no copy is made.
  SecretString(std::string&& text) noexcept : text_(std::move(text)) { wipe_string(text); }
  SecretString(const std::string& text) : text_(text) {}
  SecretString(std::string_view text) : text_(text) {}
  SecretString(const char* text) : text_(text) {}
  SecretString(const SecretString& o) : text_(o.text_) {}
  SecretString(SecretString&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      text_ = std::move(o.text_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  void wipe() noexcept { wipe_string(text_); }

  std::string_view view() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }
  const std::string& str() const noexcept { return text_; }
  const char* data() const noexcept { return text_.data(); }
  const char* c_str() const noexcept { return text_.c_str(); }
  size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  char back() const { return text_.back(); }
  std::string::const_iterator begin() const noexcept { return text_.begin(); }
  std::string::const_iterator end() const noexcept { return text_.end(); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }

  // Room for `n` bytes; a larger buffer is filled by hand and the old one
  // wiped before it is freed.
  void reserve(size_t n) { grow(n, {}); }
  SecretString& append(std::string_view more) {
    if (text_.size() + more.size() > text_.capacity())
      grow(std::max(text_.size() + more.size(), 2 * text_.capacity()), more);
    else
      text_.append(more);
    return *this;
  }
  SecretString& operator+=(std::string_view more) { return append(more); }
  SecretString& operator+=(char c) { return append(std::string_view(&c, 1)); }
  void assign(std::string_view text) {
    // Copied before the wipe: `text` may lie in this buffer.
    SecretString fresh(text);
    *this = std::move(fresh);
  }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.view() == b.view(); }
  // Any text, compared without first becoming a secret itself.
  template <class T>
    requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, SecretString>)
  friend bool operator==(const SecretString& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  // The text and then `more` (which may lie in it) in a buffer of at least
  // `n` bytes.
  void grow(size_t n, std::string_view more) {
    if (n <= text_.capacity()) {
      text_.append(more);
      return;
    }
    std::string bigger;
    bigger.reserve(n);
    bigger.append(text_).append(more);
    wipe();
    text_.swap(bigger);
  }

  std::string text_;
};

// The parts joined into one secret text of exactly their size.
inline SecretString secret_concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  SecretString out;
  out.reserve(size);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace corvane
