/*
 * Checks how an entry is chosen and recognised: by id, by id plus address, and by the public key
 * derived from a client file's seed. Each table-driven case is turned into TOML text and parsed,
 * so the functions run on records as the parser builds them, with wrongly typed and missing values
 * included. Errors are compared as whole strings, so a change of wording in the selection code has
 * to be made here too. The last test covers the joining of an error with its causes.
 */
#include "core/enrolment/peer_selection.h"

#include "core/enrolment/client_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// RFC 8032 section 7.1, test 1: a seed and its public key.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The pair is used both ways: client_public_key must derive exactly this key from kSeed, and any
// other seed or key must fail to match.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// `ip_line` is pasted in as a whole line, so a case can give a number, a different key or nothing
// where the address would be.
std::string entry(const std::string& id, const std::string& ip_line) {
  return "\n[[peers]]\npeer_id = \"" + id + "\"\n" + ip_line + "\n";
}

// Covers the three outcomes: exactly one match gives an index, no match gives an error naming what
// was looked for, and several give an error listing their addresses. With two matches at one
// address --ip cannot separate them, so that message asks for an edit by hand instead.
TEST(SelectPeer, OneEntryOrAnErrorThatSaysWhy) {
  struct Case {
    std::string label;
    std::string peers;
    std::string peer_id;
    // nullopt stands for no address given; a string of blanks must behave the same way.
    std::optional<std::string> ip;
    std::string want;  // the chosen entry's address, or the error message
    bool chosen;
  };
  const std::string a10 = entry("a", "ip_address = \"10.10.0.10\"");
  const std::string a11 = entry("a", "ip_address = \"10.10.0.11\"");
  const std::string b12 = entry("b", "ip_address = \"10.10.0.12\"");
  // In the case of four matches, the number 7 and the missing address both show as "none", while
  // the last address holds a real line break after TOML decoding and must appear as a backslash
  // and an n, keeping the message on one line.
  const Case cases[] = {
      {"the one entry", a10 + b12, "a", std::nullopt, "10.10.0.10", true},
      {"the one entry at the address", a10 + a11 + b12, "a", "10.10.0.11", "10.10.0.11", true},
      {"the address trimmed", a10 + a11, "a", " 10.10.0.10\n", "10.10.0.10", true},
      {"a blank address counts as none", a10 + b12, "a", "  ", "10.10.0.10", true},
      {"one entry, another address", a10, "a", "10.10.0.11", "No peer with ID 'a' and IP 10.10.0.11 in server.toml",
       false},
      {"the id compared byte for byte", a10, "A", std::nullopt, "No peer with ID 'A' in server.toml", false},
      {"no entries at all", "", "a", std::nullopt, "No peer with ID 'a' in server.toml", false},
      {"several", a10 + b12 + a11, "a", std::nullopt,
       "2 peers have the ID 'a' in server.toml (IP 10.10.0.10, 10.10.0.11); choose one with --ip", false},
      {"several, addresses as written or missing",
       a10 + entry("a", "ip_address = 7") + entry("a", "public_key = \"k\"") + entry("a", "ip_address = \"x\\ny\""),
       "a", std::nullopt,
       "4 peers have the ID 'a' in server.toml (IP 10.10.0.10, none, none, x\\ny); choose one with --ip", false},
      {"several at the same address", a10 + a10, "a", "10.10.0.10",
       "2 peers have the ID 'a' and IP 10.10.0.10 in server.toml; edit the file by hand", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = parse_server_document(c.peers);
    ASSERT_TRUE(document) << document.error().message;
    // The result is an index into document->peers, not a copy of the record, so it means something
    // only for the span it was chosen from.
    auto chosen = select_peer(document->peers, c.peer_id, c.ip, "server.toml");
    ASSERT_EQ(chosen.has_value(), c.chosen) << (chosen ? "" : chosen.error().message);
    if (c.chosen) {
      const PeerRecord& peer = document->peers[*chosen];
      // Asserted before the value is read, since an entry without a string address would have
      // nothing meaningful to compare.
      ASSERT_TRUE(peer.ip_address.present());
      EXPECT_EQ(peer.ip_address.value, c.want);
      EXPECT_EQ(*peer.peer_id.get(), c.peer_id);
    } else {
      EXPECT_EQ(chosen.error().message, c.want);
      // The whole explanation is in the message; a selection error carries no causes.
      EXPECT_TRUE(chosen.error().causes.empty());
    }
  }
}

// The middle entry's peer_id is the integer 5, so looking up the string "5" must find nothing: the
// type counts, not the digits.
TEST(PeersWithId, InFileOrderIgnoringOtherIdsAndNonStrings) {
  auto document = parse_server_document(entry("a", "ip_address = \"1\"") + "\n[[peers]]\npeer_id = 5\n" +
                                        entry("b", "") + entry("a", "ip_address = \"2\""));
  ASSERT_TRUE(document);
  // The pointers lead into document->peers, so the document has to outlive them.
  auto found = peers_with_id(document->peers, "a");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->ip_address.value, "1");
  EXPECT_EQ(found[1]->ip_address.value, "2");
  EXPECT_TRUE(peers_with_id(document->peers, "5").empty());
}

// The client file is the entry's when the public key of its seed is the
// entry's public_key.
TEST(ClientKeyMatches, TheSeedMustGiveThePublicKey) {
  struct Case {
    std::string seed;
    std::string public_key;
    bool matches;
  };
  std::string upper = kPublic;
  // toupper is defined only for values of unsigned char and EOF, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The failing rows each break one side: another key, another seed, a key two digits short (62
  // instead of 64), an empty key, and a seed of the right length whose last two characters are not
  // hexadecimal.
  const Case cases[] = {
      {kSeed, kPublic, true},
      {kSeed, upper, true},  // hex of either case
      {kSeed, std::string(64, 'b'), false},
      {std::string(64, 'a'), kPublic, false},
      {kSeed, kPublic.substr(2), false},
      {kSeed, "", false},
      {kSeed.substr(0, 62) + "zz", kPublic, false},
  };
  for (const Case& c : cases) {
    const ClientConfig client{"a", c.seed, std::string(64, 'c'), "gw:1", false};
    auto document = parse_server_document("\n[[peers]]\npeer_id = \"a\"\npublic_key = \"" + c.public_key + "\"\n");
    ASSERT_TRUE(document && document->peers.size() == 1);
    // A seed that gives no key counts as no match, which is why the expectation below tests `key`
    // first.
    auto key = client_public_key(client);
    EXPECT_EQ(key && has_public_key(document->peers[0], *key), c.matches) << c.seed << " " << c.public_key;
  }
}

// Causes follow the message from the outermost to the innermost, separated by a colon and a space;
// without causes nothing is appended.
TEST(OneLine, MessageAndCausesJoined) {
  EXPECT_EQ(one_line(Error("top")), "top");
  EXPECT_EQ(one_line(Error("top", {"middle", "bottom"})), "top: middle: bottom");
}

}  // namespace
}  // namespace corvane
