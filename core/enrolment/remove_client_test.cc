/*
 * Checks on strings in memory how a peer's table is cut out of the server text and how an entry is
 * picked by ID and address. A removal case is parsed, its entry found by select_peer, and the
 * index from there handed to remove_peer_text. Success and failure both come back as one string,
 * so a single table can expect either a new text or an exact message.
 */
#include "core/enrolment/remove_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/enrolment/peer_selection.h"
#include "core/server_config/server_document.h"

namespace corvane {
namespace {

// Ends in a line feed, so a case can put a table straight after it. Its keys are there because a
// removal whose result does not load is refused.
const std::string kHead =
    "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n";

// The text of removing the one entry of peer "a", or the error message.
std::string removed(const std::string& text) {
  auto doc = parse_server_document(text);
  EXPECT_TRUE(doc.has_value());
  if (!doc) return "";
  auto index = select_peer(doc->peers, "a", std::nullopt, "server.toml");
  if (!index) return index.error().message;
  auto result = remove_peer_text("server.toml", *doc, *index);
  return result ? std::string(result->view()) : result.error().message;
}

TEST(RemovePeerText, TakesTheTableOutOrRefuses) {
  // Opens with an empty line of its own. In the first case both tables have one before them; a's
  // goes with a, and b's is still there in the result.
  const std::string b = "\n[[peers]]\npeer_id = \"b\"\n";
  const std::string refused = "Cannot remove peer 'a' from server.toml: ";
  struct Case {
    std::string label;
    std::string before;
    std::string after;
  };
  // [peers.meta] belongs to the [[peers]] entry above it; cutting a's own lines alone would leave
  // that header standing in front of b's.
  const Case cases[] = {
      {"the empty line before it goes with it", kHead + "\n[[peers]]\npeer_id = \"a\"\n" + b, kHead + b},
      {"a comment line before its header stays", kHead + "# a\n[[peers]]\npeer_id = \"a\"\n" + b, kHead + "# a\n" + b},
      {"the only entry, last without a line feed", kHead + "\n[[peers]]\npeer_id = \"a\"", kHead},
      {"an inline table", "peers = [ { peer_id = \"a\" } ]\n" + kHead,
       refused + "it is not a [[peers]] table of its own; edit the file by hand"},
      {"a sub-table", kHead + "\n[[peers]]\npeer_id = \"a\"\n[peers.meta]\nx = 1\n" + b,
       refused + "it has sub-tables or dotted keys; edit the file by hand"},
      {"a dotted key", kHead + "\n[[peers]]\npeer_id = \"a\"\nmeta.x = 1\n",
       refused + "it has sub-tables or dotted keys; edit the file by hand"},
  };
  for (const Case& c : cases) EXPECT_EQ(removed(c.before), c.after) << c.label;
}

// Several entries are told apart by --ip; the message names them all.
TEST(SelectPeer, ByIdAndAddress) {
  const std::string text = kHead + "\n[[peers]]\npeer_id = \"a\"\nip_address = \"10.0.0.1\"\n" +
                           "\n[[peers]]\npeer_id = \"a\"\n" + "\n[[peers]]\npeer_id = \"a\"\nip_address = \"10.0.0.3\"\n";
  auto doc = parse_server_document(text);
  ASSERT_TRUE(doc.has_value());
  struct Case {
    std::optional<std::string> ip;
    std::string expected;  // the index, or the error message
  };
  const Case cases[] = {
      {std::nullopt, "3 peers have the ID 'a' in s.toml (IP 10.0.0.1, none, 10.0.0.3); choose one with --ip"},
      {"10.0.0.3", "2"},
      {"\t10.0.0.1 ", "0"},
      {"10.0.0.2", "No peer with ID 'a' and IP 10.0.0.2 in s.toml"},
  };
  for (const Case& c : cases) {
    auto index = select_peer(doc->peers, "a", c.ip, "s.toml");
    EXPECT_EQ(index ? std::to_string(*index) : index.error().message, c.expected);
  }
  // An address from the file reaches the terminal as one readable line.
  auto odd = parse_server_document(kHead + "[[peers]]\npeer_id = \"a\"\nip_address = \"x\\ny\"\n");
  ASSERT_TRUE(odd.has_value() && odd->peers.size() == 1);
  // TOML reads the escape as a real line feed; shown_address gives back a backslash and an n.
  EXPECT_EQ(shown_address(odd->peers[0]), "x\\ny");
}

}  // namespace
}  // namespace corvane
