#include "core/common/secret.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

// Freed memory under watch. std::allocator frees through the sized operator
// delete; the one here passes every block on to the next in line (the C++
// runtime's, or the sanitizer's), and while a test watches it first counts
// the block and whether it still holds the watched text.
namespace {
std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> watched_frees{0};
std::atomic<int> frees_holding_it{0};

template <class Delete>
Delete next_in_line(const char* symbol) {
  auto found = reinterpret_cast<Delete>(::dlsym(RTLD_NEXT, symbol));
  if (!found) std::abort();
  return found;
}
}  // namespace

// Replaced together with the sized one, as the two belong together.
void operator delete(void* p) noexcept {
  static const auto next = next_in_line<void (*)(void*)>("_ZdlPv");
  next(p);
}

void operator delete(void* p, std::size_t n) noexcept {
  static const auto next = next_in_line<void (*)(void*, std::size_t)>("_ZdlPvm");
  if (p && watching.load()) {
    ++watched_frees;
    if (::memmem(p, n, watched.data(), watched.size())) ++frees_holding_it;
  }
  next(p, n);
}

namespace corvane {
namespace {

// The whole buffer a string owns, the bytes past its end included.
std::string_view buffer_of(const std::string& s) { return std::string_view(s.data(), s.capacity()); }

bool all_zero(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

TEST(WipeString, ZeroesTheWholeBufferAndEmptiesIt) {
  for (std::string s : {std::string("short"), std::string(100, 'k')}) {
    s.resize(2);  // the rest of the secret still lies past the end
    wipe_string(s);
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(all_zero(buffer_of(s))) << s.capacity();
  }
}

TEST(SecretString, MovedFromValuesKeepNoByteOfTheText) {
  for (const std::string& text : {std::string("seed"), std::string(64, 'a')}) {
    SecretString from(text);
    SecretString to(std::move(from));
    EXPECT_EQ(to, text);
    EXPECT_TRUE(from.empty());
    EXPECT_TRUE(all_zero(buffer_of(from.str()))) << text.size();

    SecretString assigned("old value that is long enough to live on the heap");
    SecretString source(text);
    assigned = std::move(source);
    EXPECT_EQ(assigned, text);
    EXPECT_TRUE(all_zero(buffer_of(source.str()))) << text.size();

    // A plain string handed over keeps nothing either.
    std::string plain = text;
    SecretString taken(std::move(plain));
    EXPECT_EQ(taken, text);
    EXPECT_TRUE(all_zero(buffer_of(plain))) << text.size();
  }
}

TEST(SecretString, GrowsKeepingItsTextAndComparesWithAnyText) {
  SecretString s;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    s += piece;
    want += piece;
    ASSERT_EQ(s, want) << i;
  }
  s += '!';
  want += '!';
  EXPECT_EQ(s, want);
  EXPECT_EQ(s, SecretString(want));
  EXPECT_FALSE(s == "other");
  EXPECT_TRUE(s.starts_with("a") && s.ends_with("!"));

  // Text from its own buffer, as it grows.
  SecretString twice("abc");
  std::string twice_want = "abc";
  for (int i = 0; i < 5; ++i) {
    twice += twice.view();
    twice_want += twice_want;
  }
  EXPECT_EQ(twice, twice_want);

  SecretString copy = s;
  copy.assign(copy.view().substr(1, 2));
  EXPECT_EQ(copy, want.substr(1, 2));
  copy.assign("x");
  EXPECT_EQ(copy, "x");
  EXPECT_EQ(s, want);

  const SecretString joined = secret_concat({"ab", "", "cde", std::string_view(want).substr(0, 3)});
  EXPECT_EQ(joined, "abcde" + want.substr(0, 3));
  EXPECT_EQ(secret_concat({}), "");
}

// Watches the blocks freed during its lifetime for `text`.
class FreedMemoryWatch {
 public:
  explicit FreedMemoryWatch(std::string_view text) {
    watched = text;
    watched_frees = 0;
    frees_holding_it = 0;
    watching = true;
  }
  ~FreedMemoryWatch() { stop(); }
  void stop() { watching = false; }
};

TEST(SecretString, GrowingLeavesNoCopyInFreedMemory) {
  const std::string secret = "on the heap: 4f1c9e2a7b d06358ae";
  const struct {
    const char* label;
    void (*grow)(SecretString&);
  } cases[] = {
      {"reserve", [](SecretString& s) { s.reserve(1000); }},
      {"append", [](SecretString& s) {
         static const std::string more(1000, 'x');
         s.append(more);
       }},
      {"a character at a time", [](SecretString& s) {
         for (int i = 0; i < 1000; ++i) s += 'x';
       }},
      {"its own text", [](SecretString& s) { s += s.view(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SecretString s(secret);
    FreedMemoryWatch watch(secret);
    c.grow(s);
    watch.stop();
    EXPECT_GT(watched_frees.load(), 0);  // the old buffer was seen
    EXPECT_EQ(frees_holding_it.load(), 0);
    EXPECT_TRUE(s.starts_with(secret));
  }
}

}  // namespace
}  // namespace corvane
