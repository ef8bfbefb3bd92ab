/*
 * Feeds edited texts to read_back and checks which it accepts against one expected document.
 * Changes of layout, quoting and unread keys must pass; a change to a value, to the expiry held in
 * a comment line, or to the syntax must not. The second test separates a text that merely parses
 * from one that also loads.
 */
#include "core/enrolment/read_back.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n";
// The expiry is written as a comment, yet it is read as part of the entry; the cases below that
// change or drop that line depend on this.
const std::string kPeer = "\n[[peers]]\n# expires = 2030-01-01\npeer_id = \"a\"\nenabled = true\n";

TEST(ReadBack, TheEditedTextMustReadEveryValueMeant) {
  const std::string failed = "Editing server.toml failed; nothing was written";
  struct Case {
    std::string label;
    std::string edited;
    MustLoad must_load;
    std::string error;  // empty: accepted
  };
  // The server case rewrites the first three lines with port 8444 and appends kHead from offset
  // 47, where its identity_key line begins (9 + 19 + 19 characters precede it). Changing a line of
  // kHead above that one shifts the offset.
  const Case cases[] = {
      {"the same values in other bytes", kHead + "\n\n[[peers]] # x\n# expires = 2030-01-01\npeer_id = 'a'\nenabled=true",
       MustLoad::Yes, ""},
      {"a key no reader reads", kHead + kPeer + "mtu = 1280\n", MustLoad::Yes, ""},
      {"an entry's value changed", kHead + "\n[[peers]]\n# expires = 2030-01-01\npeer_id = \"a\"\nenabled = false\n",
       MustLoad::Yes, failed},
      {"an entry's expiry changed", kHead + "\n[[peers]]\n# expires = 2031-01-01\npeer_id = \"a\"\nenabled = true\n",
       MustLoad::No, failed},
      {"an entry's expiry dropped", kHead + "\n[[peers]]\npeer_id = \"a\"\nenabled = true\n", MustLoad::No, failed},
      {"a server value changed", "[server]\nlisten_port = 8444\npublic_addr = \"gw\"\n" + kHead.substr(47) + kPeer,
       MustLoad::No, failed},
      {"not TOML", kHead + kPeer + "[[peers]\n", MustLoad::No, failed},
  };
  const std::string before = kHead + kPeer;
  // Parsed once and shared, as read_back takes the expected document by const reference.
  auto expected = parse_server_document(before);
  ASSERT_TRUE(expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = read_back("server.toml", SecretString(c.edited), *expected, c.must_load);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      // An accepted text comes back byte for byte, in its own layout and not in that of the
      // expected document.
      EXPECT_EQ(got->view(), c.edited);
    } else {
      ASSERT_FALSE(got);
      // Only the outer message is compared, so the broken TOML case does not depend on the
      // parser's wording.
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(ReadBack, AWriterThatNeedsTheFileToLoadGetsTheLoadersReason) {
  // The text leaves out identity_key: it parses, so MustLoad::No accepts it, but the loader
  // rejects it.
  const std::string text = "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n" + kPeer;
  auto expected = parse_server_document(text);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(read_back("server.toml", SecretString(text), *expected, MustLoad::No));
  auto loads = read_back("server.toml", SecretString(text), *expected, MustLoad::Yes);
  ASSERT_FALSE(loads);
  EXPECT_EQ(one_line(loads.error()), "Editing server.toml failed; nothing was written: Missing identity_key");
  // An edit that could not be made is refused even where loading is not asked for.
  EXPECT_FALSE(read_back("server.toml", std::nullopt, *expected, MustLoad::No));
}

}  // namespace
}  // namespace corvane
