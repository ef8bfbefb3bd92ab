/*
 * Checks rename_peer_text on strings in memory: the first entry's ID is replaced and the whole
 * resulting text compared, so a stray change to spacing, comments or line endings shows up. A
 * refusal comes back from the same helper as its message.
 */
#include "core/enrolment/rename_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/server_config/server_document.h"

namespace corvane {
namespace {

const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n";
// Stands after the ID in one case and before it in another, to show that a neighbouring value
// keeps its bytes.
const std::string kKey = "public_key = \"" + std::string(64, 'c') + "\"";

// The text with the first entry renamed to `new_id`, or the error message.
std::string renamed(const std::string& text, const std::string& new_id) {
  auto doc = parse_server_document(text);
  EXPECT_TRUE(doc.has_value() && !doc->peers.empty());
  if (!doc || doc->peers.empty()) return "";
  auto result = rename_peer_text("server.toml", *doc, 0, new_id);
  return result ? std::string(result->view()) : result.error().message;
}

TEST(RenamePeerText, OnlyTheValueChangesWrittenAsAddClientWritesIt) {
  struct Case {
    std::string label;
    std::string before;
    std::string new_id;
    std::string after;
  };
  const Case cases[] = {
      {"basic string, comment and CRLF kept",
       "[[peers]]\r\n# who\r\npeer_id   =  \"a\"  # old\r\n" + kKey + "\r\n", "b",
       "[[peers]]\r\n# who\r\npeer_id   =  \"b\"  # old\r\n" + kKey + "\r\n"},
      {"literal string becomes a basic one", "[[peers]]\n" + kKey + "\npeer_id = 'a'\n", "b c",
       "[[peers]]\n" + kKey + "\npeer_id = \"b c\"\n"},
      {"escapes read and written", "[[peers]]\npeer_id = \"\\u0061\"\n", "q\"\\",
       "[[peers]]\npeer_id = \"q\\\"\\\\\"\n"},
      {"inline table, the second entry untouched",
       "peers = [ { peer_id = \"a\" }, { peer_id = \"a2\" } ]\n", "z",
       "peers = [ { peer_id = \"z\" }, { peer_id = \"a2\" } ]\n"},
  };
  for (const Case& c : cases) {
    // The entries first, so that the inline array is a top-level key.
    EXPECT_EQ(renamed(c.before + kHead, c.new_id), c.after + kHead) << c.label;
  }
}

TEST(RenamePeerText, RefusesAnEntryWithoutAPeerIdString) {
  // A number is not read as an ID, so the message has nothing to show between its quotes.
  EXPECT_EQ(renamed("[[peers]]\npeer_id = 7\n" + kHead, "b"),
            "Cannot rename peer '' in server.toml: its peer_id value cannot be located; edit the file by hand");
}

}  // namespace
}  // namespace corvane
