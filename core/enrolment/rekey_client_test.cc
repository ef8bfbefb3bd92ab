/*
 * Checks the pure text edit of a rekey, without files or locks. Each case is a template with a
 * placeholder for the key, filled with the old key for the input and, where the edit should
 * succeed, with the new one for the expected output. Comparing whole texts shows that quotes,
 * spacing, comments and other entries are untouched.
 */
#include "core/enrolment/rekey_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/server_config/server_document.h"

namespace corvane {
namespace {

const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n";
// Both keys have 64 characters but differ, so an edit that did nothing would not pass.
const std::string kOld = std::string(64, 'c');
const std::string kNew = std::string(64, 'd');

// The text with the key of the first entry replaced, or the error message.
std::string rekeyed(const std::string& text) {
  // Text and error message share one return type, so a case can state either as its expected
  // string.
  auto doc = parse_server_document(text);
  EXPECT_TRUE(doc.has_value() && !doc->peers.empty());
  // EXPECT_TRUE records a failure but goes on, so this return prevents reading an entry that is
  // not there.
  if (!doc || doc->peers.empty()) return "";
  auto result = rekey_peer_text("server.toml", *doc, 0, kNew);
  return result ? std::string(result->view()) : result.error().message;
}

TEST(RekeyPeerText, OnlyTheDigitsBetweenTheQuotesChange) {
  const std::string refused = "Cannot rekey peer 'a' in server.toml: ";
  struct Case {
    std::string label;
    std::string before;  // with {} where the key goes
    // Empty means the same template filled with the new key; otherwise it is a full error message
    // or a text still lacking kHead.
    std::string after;
  };
  auto with = [](std::string text, const std::string& key) {
    // Replaces every placeholder; the loop ends because the keys put in contain no braces.
    for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, key);
    return text;
  };
  // The inline table holds two entries with the same old key, and only the first may change. A
  // search for the old digits would also hit the second, so this case shows that the edit goes by
  // position.
  const Case cases[] = {
      {"basic string", "[[peers]]\npeer_id = \"a\"\npublic_key   =  \"{}\"  # key\n", ""},
      {"literal string", "[[peers]]\npublic_key = '{}'\npeer_id = 'a'\n", ""},
      {"multi-line string", "[[peers]]\npeer_id = \"a\"\npublic_key = \"\"\"{}\"\"\"\n", ""},
      {"inline table", "peers = [ { peer_id = \"a\", public_key = \"{}\" }, { peer_id = \"b\", public_key = \"{}\" } ]\n",
       "peers = [ { peer_id = \"a\", public_key = \"" + kNew + "\" }, { peer_id = \"b\", public_key = \"" + kOld +
           "\" } ]\n"},
      {"no key", "[[peers]]\npeer_id = \"a\"\n", refused + "it has no public_key string; edit the file by hand"},
      {"not a string", "[[peers]]\npeer_id = \"a\"\npublic_key = 7\n",
       refused + "it has no public_key string; edit the file by hand"},
  };
  for (const Case& c : cases) {
    // The entries first, so that the inline array is a top-level key.
    const std::string before = with(c.before, kOld) + kHead;
    // An error message is compared as it is; kHead is added only to expected texts, matching the
    // input built above.
    const std::string after = c.after.empty() ? with(c.before, kNew) + kHead
                              : c.after.starts_with("Cannot") ? c.after
                                                               : c.after + kHead;
    EXPECT_EQ(rekeyed(before), after) << c.label;
  }
}

}  // namespace
}  // namespace corvane
