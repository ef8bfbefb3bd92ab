#include "core/common/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace corvane
