// rename-client: only the peer_id value changes in hand-written files, the
// client file moves to the new name with the same key, or stays with a
// warning when it is not the entry's; refusals that change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/process.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_edits.h"

namespace corvane::testing {
namespace {

// The key of kServer's identity, and the seed of the client renamed.
const std::string& kServerPublic = kKey1;
const std::string& kClientSeed = kSeed2;
// Stands for the key of peers other than the one renamed. Its 64 digits have the length of a
// 32-byte key in hex, and no client file in these tests holds a seed for it.
const std::string kOtherKey = std::string(64, 'b');

const std::string& kServer = kCommentedServer;

// The key comes from the reference implementation, not from the program under test, so an entry
// holding it and a client file holding kClientSeed are matched independently of the code being
// checked.
std::string client_key() { return reference_ed25519_public_hex(kClientSeed); }

// The client file add-client writes for this server.
std::string client_file(const std::string& id, const std::string& seed) {
  return client(id, seed, kServerPublic, "vpn.example.org:8443");
}

// A hand-written server.toml: `target` is the entry renamed from "a" to
// "b", its peer_id value written as `old_value`.
struct Case {
  std::string label;
  // head, target and tail are joined with nothing between them, so each piece brings its own line
  // ends. Only target is expected to change.
  std::string head;
  std::string target;
  std::string tail;
  // Includes the quotes as they stand in the file, "a" or 'a', since the test replaces the whole
  // quoted value.
  std::string old_value;
  std::vector<std::string> extra_args;
  // The IP the success message must name; with two peers "a" it tells which one was renamed.
  std::string address;
};

std::vector<Case> cases() {
  const std::string key = client_key();
  // The uneven spaces around peer_id, the comments and the blank line inside the entry must all
  // survive, so only the quoted "a" on that line may differ afterwards.
  const std::string commented = "\n[[peers]]\n# the laptop\npeer_id   =  \"a\"  # inline\npublic_key = \"" + key +
                                "\"\n\n# routes below\nip_address = \"10.10.0.10\"\nenabled = true\n";
  std::vector<Case> all = {
      {"comments inside and between entries", kServer, commented, "# between\n" + entry("c", kOtherKey, "10.10.0.11"),
       "\"a\"", {}, "10.10.0.10"},
      {"literal string, other key order", kServer + entry("c", kOtherKey, "10.10.0.11"),
       "[[peers]]\nenabled = false\nip_address = '10.10.0.20'\npublic_key = '" + key + "'\npeer_id = 'a'\n", "",
       "'a'", {}, "10.10.0.20"},
      {"last, without a final line feed", kServer,
       "\n[[peers]]\nip_address = \"10.10.0.12\"\npublic_key = \"" + key + "\"\npeer_id = \"a\"", "", "\"a\"", {},
       "10.10.0.12"},
      {"chosen by --ip among two", kServer + entry("a", kOtherKey, "10.10.0.10"), entry("a", key, "10.10.0.11"), "",
       "\"a\"", {"--ip", "10.10.0.11"}, "10.10.0.11"},
  };
  // A copy, as push_back below may move the elements of `all` and would leave a reference
  // dangling. old_value holds no line end, so it is still found in the converted target.
  Case windows = all[0];
  windows.label = "CRLF line endings";
  windows.head = crlf(windows.head);
  windows.target = crlf(windows.target);
  windows.tail = crlf(windows.tail);
  all.push_back(windows);
  return all;
}

TEST(RenameClient, ChangesOnlyThePeerIdAndMovesTheClientFileWithItsKey) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // Each case runs with the file add-client would write and with one edited by hand, in a new
    // directory each time because the rename uses up a.client.toml.
    for (bool hand_written_client : {false, true}) {
      TempDir dir;
      dir.write("server.toml", c.head + c.target + c.tail, 0640);
      // A client file edited by hand keeps every byte but its id and what
      // the server says, where they stand.
      auto hand_written = [&](const std::string& id, const std::string& endpoint, const std::string& server_key) {
        // The seed is in upper case, so the rename has to see it as the entry's key whatever the
        // case of its hex digits, and leave it spelled that way. Endpoint and server key are
        // parameters because the rename brings them up to date.
        return crlf("# mine\n[client]\nserver_endpoint = \"" + endpoint + "\"\ntls = true\npeer_id = \"" + id +
                    "\"\nidentity_key = \"" + upper(kClientSeed) + "\" # key\nserver_public_key = \"" +
                    server_key + "\"\n");
      };
      dir.write("a.client.toml",
                hand_written_client ? hand_written("a", "old:1", std::string(64, 'e')) : client_file("a", kClientSeed),
                0600);
      std::vector<std::string> args = {"rename-client", "a", "b"};
      args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
      auto r = ctl(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;

      std::string target = c.target;
      // The search starts at peer_id so that the match is that key's value. The new value is
      // expected in double quotes whatever the old ones were: peer_id = 'a' becomes peer_id = "b".
      const size_t value_at = target.find(c.old_value, target.find("peer_id"));
      target.replace(value_at, c.old_value.size(), "\"b\"");
      EXPECT_EQ(dir.read("server.toml"), c.head + target + c.tail);
      // 0640 differs from the 0600 of the client files, so a rewrite that gave server.toml their
      // mode would fail here.
      EXPECT_EQ(dir.mode("server.toml"), 0640);
      EXPECT_EQ(dir.read("b.client.toml"), hand_written_client
                                               ? hand_written("b", "vpn.example.org:8443", kServerPublic)
                                               : client_file("b", kClientSeed));
      EXPECT_EQ(dir.mode("b.client.toml"), 0600);
      // The whole listing is compared: a.client.toml must be gone, the journal is the one new file
      // beside the renamed client file, and a leftover temporary file would fail.
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"b.client.toml", "server.toml", "server.toml.journal"}));
      // The rename ends by printing what show-client prints for the new ID, so that output is
      // taken from a run of its own and appended to the two lines expected before it.
      const auto shown = ctl(dir, {"show-client", "b"});
      ASSERT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(r.out, "✅ Renamed peer 'a' to 'b' (IP " + c.address +
                           ") in server.toml\n✅ Created client config: b.client.toml\n" + shown.out);
      EXPECT_EQ(r.err, "");
    }
  }
}

// The key is only in the client file: one that is not the entry's stays,
// and the entry is renamed without one.
TEST(RenameClient, KeepsAClientFileThatIsNotTheEntrys) {
  TempDir dir;
  // Both entries are named "a", but a.client.toml holds the seed of the first one only. Choosing
  // the second by its IP makes the file belong to another peer.
  dir.write("server.toml", kServer + entry("a", client_key(), "10.10.0.10") + entry("a", kOtherKey, "10.10.0.11"));
  dir.write("a.client.toml", client_file("a", kClientSeed), 0600);
  // --qr is given although no client config results: the output must still be just the two lines
  // below, without a QR code.
  auto r = ctl(dir, {"rename-client", "a", "c", "--ip", "10.10.0.11", "--qr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "✅ Renamed peer 'a' to 'c' (IP 10.10.0.11) in server.toml",
                                 "⚠️ Kept client config a.client.toml: it holds another key than peer 'a' has; no "
                                 "client config was written for 'c'"}));
  EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", client_key(), "10.10.0.10") + entry("c", kOtherKey, "10.10.0.11"));
  EXPECT_EQ(dir.read("a.client.toml"), client_file("a", kClientSeed));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.client.toml", "server.toml", "server.toml.journal"}));

  // Without a client file at all.
  r = ctl(dir, {"rename-client", "c", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{"✅ Renamed peer 'c' to 'd' (IP 10.10.0.11) in server.toml",
                                      "⚠️ No client config c.client.toml to rename; no client config was written "
                                      "for 'd'"}));
  // This run starts from the state the first one left, where "c" is unique and needs no --ip. The
  // entry keeps its key and IP through both renames, and the remaining "a" is untouched.
  EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", client_key(), "10.10.0.10") + entry("d", kOtherKey, "10.10.0.11"));
}

TEST(RenameClient, RefusalsChangeNothing) {
  // "a" is the peer to rename, "c" an ID already in use, and the two "d" entries make an ID that
  // is ambiguous without --ip.
  const std::string text = kServer + entry("a", client_key(), "10.10.0.10") + entry("c", kOtherKey, "10.10.0.11") +
                           entry("d", kOtherKey, "10.10.0.12") + entry("d", kOtherKey, "10.10.0.13");
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  const Refusal refusals[] = {
      {{"rename-client", "a", "x/y"}, "Error: Peer ID must not contain '/'\n"},
      {{"rename-client", "a", "x\ty"}, "Error: Peer ID must not contain control characters\n"},
      {{"rename-client", "a", std::string(300, 'x')}, "Error: Peer ID is too long for a file name (at most 231 bytes)\n"},
      {{"rename-client", "a", "c"},
       "Error: Cannot rename peer 'a' to 'c': peer 'c' (IP 10.10.0.11) already exists in server.toml\n"},
      {{"rename-client", "a", "a"}, "Error: Cannot rename peer 'a' to 'a': it already has that ID\n"},
      {{"rename-client", "a", "taken"}, "Error: Cannot rename peer 'a' to 'taken': taken.client.toml already exists\n"},
      {{"rename-client", "a", "dangling"},
       "Error: Cannot rename peer 'a' to 'dangling': dangling.client.toml already exists\n"},
      {{"rename-client", "nobody", "x"}, "Error: No peer with ID 'nobody' in server.toml\n"},
      {{"rename-client", "d", "x"},
       "Error: 2 peers have the ID 'd' in server.toml (IP 10.10.0.12, 10.10.0.13); choose one with --ip\n"},
  };
  for (const Refusal& refusal : refusals) {
    // Every row has the new ID as its third argument, so it can serve as the label.
    SCOPED_TRACE(refusal.args[2]);
    TempDir dir;
    dir.write("server.toml", text, 0640);
    dir.write("a.client.toml", client_file("a", kClientSeed), 0600);
    dir.write("taken.client.toml", "mine", 0600);
    // The link points at a name that does not exist. A test for existence that follows links would
    // see nothing there, yet the rename must treat the name as taken.
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling.client.toml").c_str()), 0);
    // Taken after the setup, so the comparison at the end also shows that a refused rename creates
    // no journal.
    const auto before = dir.entries();
    auto r = ctl(dir, refusal.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal.error);
    EXPECT_EQ(dir.read("server.toml"), text);
    EXPECT_EQ(dir.read("a.client.toml"), client_file("a", kClientSeed));
    EXPECT_EQ(dir.read("taken.client.toml"), "mine");
    EXPECT_EQ(dir.entries(), before);
  }
  // A missing NEW_ID is a usage error.
  TempDir dir;
  dir.write("server.toml", text);
  // Status 2 sets a wrong command line apart from the refusals above, which end with 1.
  EXPECT_EQ(ctl(dir, {"rename-client", "a"}).status, 2);
  EXPECT_EQ(dir.read("server.toml"), text);
}

}  // namespace
}  // namespace corvane::testing
