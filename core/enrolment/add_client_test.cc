/*
 * Checks how a peer's address is chosen and how a client is enrolled, against real files in a
 * temporary directory. Small helpers build the text of server.toml; most tests then run a table of
 * cases through one call and compare the result or the error message with what is left on disk. A
 * refused call must leave server.toml byte for byte as it was. The fixture changes the working
 * directory of the whole process, so its tests cannot share a process with code that relies on
 * another one at the same time.
 */
#include "core/enrolment/add_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "core/enrolment/export_payload.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

// An RFC 8032 test-vector seed (test 1); any 32-byte seed loads.
const std::string kServerSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Both fragments land behind the keys of [server], so each must open a table of its own: a bare
// `peers = [...]` would become a key of the table before it. Cases with such a line go straight to
// peers_of instead.
std::string server_toml(const std::string& network, const std::string& peers) {
  return "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\nidentity_key = \"" + kServerSeed + "\"\n" + network +
         peers;
}

// `ip_line` is raw TOML, so a case can put a number there, add a second line such as `enabled =
// false`, or leave the address out for another key. The id is the same for each entry, and error
// messages quote it as 'x'.
std::string peer(const std::string& ip_line) { return "\n[[peers]]\npeer_id = \"x\"\n" + ip_line + "\n"; }

// Host 20 is the highest one taken, so the next automatic address is 10.10.0.21.
std::string entry_of_other_peer() { return peer("ip_address = \"10.10.0.20\""); }

std::vector<PeerRecord> peers_of(const std::string& text) {
  auto document = parse_server_document(text);
  if (!document) {
    // ASSERT_* returns without a value and so cannot stand in a function that returns one. The
    // failure is recorded here and the caller goes on with no peers.
    ADD_FAILURE() << text << "\n" << document.error().causes.at(0);
    return {};
  }
  return std::move(document->peers);
}

// The result is the highest host plus one, but never below 10 or above 255. Hosts 10, 11 and 50
// give 51, although 12 to 49 are free; a lone host 5 would give 6 and is raised to 10; 255 would
// give 256 and stays 255, which enrolment reports as an exhausted pool.
TEST(NextHostNumber, HighestHostInTheServersSlash24PlusOne) {
  struct Case {
    std::string peers;
    Ipv4 server;
    unsigned want;
  };
  const Ipv4 def{10, 10, 0, 1};
  const Case cases[] = {
      {"", def, 10},
      {peer("ip_address = \"10.10.0.10\"") + peer("ip_address = \"10.10.0.11\"") + peer("ip_address = \"10.10.0.50\""),
       def, 51},
      {peer("ip_address = \"10.10.0.50\"") + peer("ip_address = \"10.10.0.11\""), def, 51},  // order plays no part
      {peer("ip_address = \"10.10.0.5\""), def, 10},
      {peer("ip_address = \"10.10.1.200\""), def, 10},           // another /24
      {peer("ip_address = \"10.10.0.07\""), def, 10},            // leading zero does not parse
      {peer("ip_address = 42"), def, 10},                        // not a string
      {peer("public_key = \"k\""), def, 10},                     // missing
      {peer("ip_address = \"10.10.0.20/24\""), def, 10},         // prefix length
      {peer("ip_address = \"10.10.0.30\"\nenabled = false"), def, 31},  // disabled still counts
      {peer("ip_address = \"10.10.0.253\""), def, 254},
      {peer("ip_address = \"10.10.0.254\""), def, 255},
      {peer("ip_address = \"10.10.0.255\""), def, 255},
      {peer("ip_address = \"10.10.0.255\"") + peer("ip_address = \"10.10.0.12\""), def, 255},
      {"", {192, 168, 7, 20}, 10},
      {peer("ip_address = \"192.168.7.10\"") + peer("ip_address = \"10.10.0.99\""), {192, 168, 7, 20}, 11},
      {"peers = [1, \"10.10.0.40\", { ip_address = \"10.10.0.41\" }, [\"10.10.0.60\"]]\n", def, 42},
      {"peers = \"10.10.0.99\"\n", def, 10},                         // not an array
      {"[peers]\nip_address = \"10.10.0.99\"\n", def, 10},           // a table, not an array
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_host_number(peers_of(c.peers), c.server), c.want) << c.peers;
  }
  EXPECT_EQ(next_host_number({}, def), 10u);
}

// Runs add_client inside a fresh directory, which it addresses relatively.
class AddClientTest : public ::testing::Test {
 protected:
  // The config path and the client file's name are both relative, so the change of directory is
  // what makes them land in `dir_`. get_current_dir_name allocates its result, which TearDown has
  // to free.
  void SetUp() override {
    old_cwd_ = ::get_current_dir_name();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // Runs before the fixture's members are destroyed, so the process has left the directory by the
  // time `dir_` goes away.
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_), 0);
    ::free(old_cwd_);
  }
  TempDir dir_;
  char* old_cwd_ = nullptr;
};

TEST_F(AddClientTest, AddressChoice) {
  struct Case {
    std::string network;
    std::string peers;
    std::optional<std::string> requested;
    std::string want_ip;     // empty when an error is expected
    std::string want_error;
  };
  const std::string net7 = "[network]\nserver_ip = \"192.168.7.20\"\n";
  const Case cases[] = {
      {"", "", std::nullopt, "10.10.0.10", ""},
      {"", peer("ip_address = \"10.10.0.10\"") + peer("ip_address = \"10.10.0.50\""), std::nullopt, "10.10.0.51", ""},
      {"", peer("ip_address = \"10.10.0.253\""), std::nullopt, "10.10.0.254", ""},
      {net7, "", std::nullopt, "192.168.7.10", ""},
      {"", "", " \t10.10.0.77\xC2\xA0\n", "10.10.0.77", ""},          // trimmed, written without spaces
      {"", "", "   ", "10.10.0.10", ""},                             // spaces only: absent
      {"", "", "", "10.10.0.10", ""},
      // Two peers on one tunnel address is a broken configuration: refused.
      {"", peer("ip_address = \"10.10.0.60\""), "10.10.0.60", "",
       "Refusing address 10.10.0.60: it is already held by peer 'x'"},
      {"", "\n[[peers]]\nip_address = \"10.10.0.60\"\n", " 10.10.0.60", "",
       "Refusing address 10.10.0.60: it is already held by another entry"},
      {"", "", "10.10.0.1", "", "Refusing address 10.10.0.1: it is the server's own address"},
      {net7, "", "192.168.7.20", "", "Refusing address 192.168.7.20: it is the server's own address"},
      {"", "", "10.10.0.0", "", "Refusing address 10.10.0.0: it is the network address of 10.10.0.0/24"},
      {net7, "", "192.168.7.255", "", "Refusing address 192.168.7.255: it is the broadcast address of 192.168.7.0/24"},
      {"", peer("ip_address = \"10.10.0.060\""), "10.10.0.60", "10.10.0.60", ""},  // no address is held there
      {"", "", "172.16.0.1", "172.16.0.1", ""},                      // outside the pool: accepted
      {"", "", "10.10.1.255", "10.10.1.255", ""},                    // another /24's broadcast: outside, accepted
      {"", peer("ip_address = \"10.10.0.254\""), std::nullopt, "", "IP pool exhausted (10.10.0.10-254)"},
      {"", peer("ip_address = \"10.10.0.255\""), "10.10.0.5", "", "IP pool exhausted (10.10.0.10-254)"},
      {net7, peer("ip_address = \"192.168.7.254\""), std::nullopt, "", "IP pool exhausted (192.168.7.10-254)"},
      {"", "", " 10.10.0.300 ", "", "Invalid IP address format: 10.10.0.300"},
      {"", "", "10.10.0", "", "Invalid IP address format: 10.10.0"},
      {"", "", "10.10.0.5/24", "", "Invalid IP address format: 10.10.0.5/24"},
      {"", "", "10.10.0.05", "", "Invalid IP address format: 10.10.0.05"},
      {"", "", "10.10. 0.5", "", "Invalid IP address format: 10.10. 0.5"},
  };
  for (const auto& c : cases) {
    const std::string before = server_toml(c.network, c.peers);
    // Each case starts afresh. Without the removal of the client file and the journal, a case that
    // succeeded would leave them behind, and the next error case would not find server.toml alone
    // in the directory.
    dir_.write("server.toml", before);
    ::unlink("p.client.toml");
    ::unlink("server.toml.journal");
    auto r = add_client("server.toml", "p", c.requested);
    SCOPED_TRACE(c.peers + " requested=" + c.requested.value_or("(none)"));
    // An empty `want_error` marks a case that must succeed. A failing ASSERT in either branch ends
    // the whole test, so the rows after it are not run.
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->ip_address, c.want_ip);
      EXPECT_EQ(r->client_config_path, "p.client.toml");
      std::string after = dir_.read("server.toml");
      // The entry is appended, so the old text must still be there unchanged as the start of the
      // new one.
      EXPECT_TRUE(after.starts_with(before));
      EXPECT_NE(after.find("\nip_address = \"" + c.want_ip + "\"\n", before.size()), std::string::npos);
      // The file holds the client's private seed, so only its owner may read it.
      EXPECT_EQ(dir_.mode("p.client.toml"), 0600);
    } else {
      // The address is streamed only when the assertion fails, which is just when `r` holds a
      // result to read it from.
      ASSERT_FALSE(r) << r->ip_address;
      EXPECT_EQ(r.error().message, c.want_error);
      EXPECT_TRUE(r.error().causes.empty());
      EXPECT_EQ(dir_.read("server.toml"), before);
      // Nothing else may remain: no client file, no journal, no staged copy.
      EXPECT_EQ(dir_.entries(), std::vector<std::string>{"server.toml"});
    }
  }
}

// An automatic address follows the highest one held, so a requested 77 moves the next to 78 and
// the free hosts 10 to 76 are skipped.
TEST_F(AddClientTest, RequestedAddressMovesTheNextAutomaticOne) {
  dir_.write("server.toml", server_toml("", ""));
  auto first = add_client("server.toml", "a", " 10.10.0.77 ");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ip_address, "10.10.0.77");
  auto second = add_client("server.toml", "b", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ip_address, "10.10.0.78");
  // Eleven clients later the server's own host number has been handed out:
  // it takes no part in the choice.
  dir_.write("server.toml", server_toml("[network]\nserver_ip = \"192.168.7.20\"\n", ""));
  std::string last;
  // Plain add_client does not look for an entry of the same id, so each round appends another 'c'.
  // The hosts run from 10 in the first round to 20 in the eleventh.
  for (int i = 0; i < 11; ++i) {
    auto r = add_client("server.toml", "c", std::nullopt);
    ASSERT_TRUE(r);
    last = r->ip_address;
  }
  EXPECT_EQ(last, "192.168.7.20");
}

TEST_F(AddClientTest, RefusedPeerIdsWriteNothing) {
  struct Case {
    std::string peer_id;
    std::string message;
  };
  // The NUL case gives its length, 5, because a string built from the bare literal would end at
  // the NUL and be the valid id "nul". The id ending in 0xC3 is the first byte of a two-byte
  // sequence with the second one cut off.
  const Case cases[] = {
      {"../evil", "Peer ID must not contain '/'"},
      {"a/b", "Peer ID must not contain '/'"},
      {"tab\there", "Peer ID must not contain control characters"},
      {std::string("nul\0x", 5), "Peer ID must not contain control characters"},
      {"line\nbreak", "Peer ID must not contain control characters"},
      {"del\x7f", "Peer ID must not contain control characters"},
      {"bad\xC3", "Peer ID must be valid UTF-8"},
      {std::string(232, 'a'), "Peer ID is too long for a file name (at most 231 bytes)"},
  };
  const std::string before = server_toml("", "");
  for (const auto& c : cases) {
    dir_.write("server.toml", before);
    auto r = add_client("server.toml", c.peer_id, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(dir_.read("server.toml"), before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"server.toml"});
  }
  // The longest name that fits is still written.
  auto r = add_client("server.toml", std::string(231, 'a'), std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(dir_.exists(std::string(231, 'a') + ".client.toml"));
}

TEST_F(AddClientTest, DirectoryInTheClientFilesPlaceFailsBeforeAnyWrite) {
  const std::string before = server_toml("", "");
  dir_.write("server.toml", before);
  // A file cannot be renamed over a directory. If this came to light only when the client file is
  // installed, server.toml would already have been replaced and would hold an entry whose client
  // file does not exist.
  ASSERT_EQ(::mkdir("p.client.toml", 0700), 0);
  auto r = add_client("server.toml", "p", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Refusing to write p.client.toml: it is a directory");
  EXPECT_EQ(dir_.read("server.toml"), before);
}

TEST_F(AddClientTest, IfMissingLeavesAnEnrolledPeerAlone) {
  // The client's seed is RFC 8032 test 1's, so its entry's key is known.
  const std::string public_key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  // The seed decides whether the file belongs to the entry. The server_public_key is not the key
  // of the server in server.toml, which does not matter here: the payload is built from the client
  // file alone.
  auto client_file = [](const std::string& seed) {
    return "[client]\npeer_id = \"a\"\nidentity_key = \"" + seed + "\"\nserver_public_key = \"" +
           std::string(64, 'e') + "\"\nserver_endpoint = \"gw:8443\"\ntls = false\n";
  };
  auto entry = [&](const std::string& ip_line) {
    return "\n[[peers]]\npeer_id = \"a\"\npublic_key = \"" + public_key + "\"\n" + ip_line + "\n";
  };
  const std::string at10 = entry("ip_address = \"10.10.0.10\"");
  const std::string at11 = entry("ip_address = \"10.10.0.11\"");
  // Must agree field by field with what client_file writes for the same seed, or the payloads
  // compared below would differ.
  const ClientConfig file_config{"a", kServerSeed, std::string(64, 'e'), "gw:8443", false};
  // What show-client would print for the file.
  auto own_payload = encode_export_payload(file_config);
  ASSERT_TRUE(own_payload);

  struct Case {
    std::string label;
    std::string peers;
    std::optional<std::string> client;  // a.client.toml, when there is one
    std::optional<std::string> requested;
    // An existing entry's address ("" when it has none), or the error.
    std::optional<std::string> ip;
    std::string error;
    bool payload = false;
    // Only the start of the expected text, since the parser's own words follow for a damaged file.
    // Empty when no problem may be reported.
    std::string problem;
  };
  const Case cases[] = {
      {"one entry and its client file", at10, client_file(kServerSeed), std::nullopt, "10.10.0.10", "", true, ""},
      {"one entry, no client file", at10, std::nullopt, std::nullopt, "10.10.0.10", "", false, ""},
      {"one entry, another address asked for", at10, std::nullopt, "10.10.0.50", "10.10.0.10", "", false, ""},
      {"one entry without an address", entry(""), std::nullopt, std::nullopt, "", "", false, ""},
      {"a full pool plays no part", at10 + peer("ip_address = \"10.10.0.254\""), std::nullopt, std::nullopt,
       "10.10.0.10", "", false, ""},
      {"the client file holds another key", at10, client_file(std::string(64, 'f')), std::nullopt, "10.10.0.10", "",
       false, "a.client.toml does not hold the key of peer 'a' in server.toml"},
      {"the client file is damaged", at10, "[client\n", std::nullopt, "10.10.0.10", "", false,
       "Failed to parse a.client.toml: "},
      {"several entries, one chosen by address", at10 + at11, std::nullopt, " 10.10.0.11 ", "10.10.0.11", "", false,
       ""},
      {"several entries", at10 + at11, client_file(kServerSeed), std::nullopt, std::nullopt,
       "2 peers have the ID 'a' in server.toml (IP 10.10.0.10, 10.10.0.11); choose one with --ip"},
      {"several entries, none at the address", at10 + at11, std::nullopt, "10.10.0.12", std::nullopt,
       "No peer with ID 'a' and IP 10.10.0.12 in server.toml"},
      {"an invalid address even when not needed", at10, std::nullopt, "10.10.0", std::nullopt,
       "Invalid IP address format: 10.10.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink("a.client.toml");
    const std::string before = server_toml("", c.peers);
    dir_.write("server.toml", before);
    if (c.client) dir_.write("a.client.toml", *c.client, 0600);
    // Listed after the case's own files are in place, so the comparison after the call catches a
    // new client file as well as a journal.
    const std::vector<std::string> entries = dir_.entries();

    auto r = add_client_if_missing("server.toml", "a", c.requested);
    EXPECT_EQ(dir_.read("server.toml"), before);
    EXPECT_EQ(dir_.entries(), entries);
    if (c.client) {
      // Even a file that is damaged or holds another key is left as it is, not replaced with a new
      // one.
      EXPECT_EQ(dir_.read("a.client.toml"), *c.client);
    }
    // No value means an error is expected, while an empty string stands for an entry without an
    // address.
    if (!c.ip) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    const auto* existing = std::get_if<ExistingEnrolment>(&*r);
    // The other alternative, EnrolmentResult, would mean that a new key had been made.
    ASSERT_NE(existing, nullptr);
    EXPECT_EQ(existing->ip_address.value_or(""), *c.ip);
    EXPECT_EQ(existing->client_config_path, "a.client.toml");
    EXPECT_EQ(existing->export_payload.has_value(), c.payload);
    if (c.payload) {
      EXPECT_EQ(*existing->export_payload, *own_payload);
    }
    // A client file that is there gives either a payload or a problem. A missing one gives
    // neither, as there is nothing wrong to report.
    EXPECT_EQ(existing->client_file_problem.has_value(), !c.problem.empty());
    if (!c.problem.empty()) {
      EXPECT_TRUE(existing->client_file_problem->starts_with(c.problem)) << *existing->client_file_problem;
    }
  }
}

TEST_F(AddClientTest, IfMissingEnrolsOnceThenFindsTheEntry) {
  dir_.write("server.toml", server_toml("", entry_of_other_peer()));
  auto first = add_client_if_missing("server.toml", "a", std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  const auto* created = std::get_if<EnrolmentResult>(&*first);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->ip_address, "10.10.0.21");
  const std::string config = dir_.read("server.toml");
  const std::string client = dir_.read("a.client.toml");

  auto second = add_client_if_missing("server.toml", "a", "10.10.0.99");
  ASSERT_TRUE(second) << second.error().message;
  const auto* existing = std::get_if<ExistingEnrolment>(&*second);
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->ip_address, "10.10.0.21");
  ASSERT_TRUE(existing->export_payload.has_value());
  // The payload rebuilt from the client file equals the one handed out at enrolment, so a repeated
  // run returns the same export.
  EXPECT_EQ(*existing->export_payload, created->export_payload);
  EXPECT_FALSE(existing->client_file_problem.has_value());
  EXPECT_EQ(dir_.read("server.toml"), config);
  EXPECT_EQ(dir_.read("a.client.toml"), client);
}

}  // namespace
}  // namespace corvane
