// show-client rebuilds the export payload from the client file: the same
// text add-client printed, without needing server.toml; clear errors when
// the file is missing or lacks what the payload needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/keys.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string kServerToml =
    "[server]\nlisten_port = 8443\npublic_addr = \"vpn.example.org\"\npublic_port = 443\nidentity_key = \"" +
    kSeed1 + "\"\n";
// Both keys are 64 hexadecimal digits, the form the program accepts, so a failing case below fails
// for the fault it plants and not for its keys.
const std::string kSeed = std::string(64, 'a');
const std::string kPublic = std::string(64, 'b');

TEST(ShowClient, PrintsThePayloadAddClientPrinted) {
  TempDir dir;
  dir.write("server.toml", kServerToml);
  // The IDs try what escaping could spoil: a space, multi-byte UTF-8, quotes, a backslash and the
  // empty string.
  const std::vector<std::string> ids = {"alice", "lab laptop", "\xC3\xA9t\xC3\xA9 \"q\" \\ \xE7\x95\x8C", ""};
  std::vector<std::string> printed;
  for (const std::string& id : ids) {
    auto added = run_ctl({"add-client", id}, {.cwd = dir.path()});
    ASSERT_EQ(added.status, 0) << added.err;
    // The payload is the third line of add-client's output; the prefix check stops the test if
    // another line has taken that place.
    printed.push_back(lines_of(added.out).at(2));
    ASSERT_TRUE(printed.back().starts_with(kPayloadPrefix));
  }
  // The server's file plays no part once the client file exists.
  ::unlink(dir.file("server.toml").c_str());
  // All four clients were added before the first is shown, so each run must also pick the right
  // file among several.
  for (size_t i = 0; i < ids.size(); ++i) {
    auto shown = run_ctl({"show-client", ids[i]}, {.cwd = dir.path()});
    ASSERT_EQ(shown.status, 0) << ids[i] << ": " << shown.err;
    // Standard output must be the payload and one newline, with no heading or hint around it.
    EXPECT_EQ(shown.out, printed[i] + "\n") << ids[i];
    EXPECT_EQ(shown.err, "");
  }
}

TEST(ShowClient, ReEnrolmentShowsTheNewIdentity) {
  TempDir dir;
  dir.write("server.toml", kServerToml);
  std::string last;
  // The second add-client for the same ID must succeed too, and only its payload is kept for the
  // comparison.
  for (int i = 0; i < 2; ++i) {
    auto added = run_ctl({"add-client", "alice"}, {.cwd = dir.path()});
    ASSERT_EQ(added.status, 0) << added.err;
    last = lines_of(added.out).at(2);
  }
  auto shown = run_ctl({"show-client", "alice"}, {.cwd = dir.path()});
  EXPECT_EQ(shown.out, last + "\n");
}

TEST(ShowClient, ClearErrorsAndNothingOnStandardOutput) {
  const std::string keys = "identity_key = \"" + kSeed + "\"\nserver_public_key = \"" + kPublic + "\"\n";
  struct Case {
    std::string peer_id;
    std::string file;  // written as PEER_ID.client.toml unless empty
    std::vector<std::string> report;
  };
  // The two malformed IDs come with no file, yet must be refused for the ID itself: a "Failed to
  // read" error here would mean the path was tried first. The remaining cases each spoil one thing
  // in an otherwise usable file.
  const Case cases[] = {
      {"nobody", "", {"Error: Failed to read nobody.client.toml", "", "Caused by:", "    No such file or directory (os error 2)"}},
      {"../x", "", {"Error: Peer ID must not contain '/'"}},
      {"a\tb", "", {"Error: Peer ID must not contain control characters"}},
      {"a", "[client]\npeer_id = \"a\"\n" + keys + "tls = false\n", {"Error: Missing server_endpoint in a.client.toml"}},
      {"a", "[client]\npeer_id = \"a\"\n" + keys + "server_endpoint = \"gw:1\"\ntls = \"no\"\n",
       {"Error: Invalid tls format in a.client.toml"}},
      {"a", "[client]\npeer_id = \"a\"\nidentity_key = \"" + kSeed + "\"\nserver_public_key = \"xyz\"\nserver_endpoint = \"gw:1\"\ntls = false\n",
       {"Error: Invalid server_public_key in a.client.toml", "", "Caused by:", "    expected 64 hexadecimal digits"}},
      {"a", "peer_id = \"a\"\n", {"Error: Missing [client] section in a.client.toml"}},
  };
  for (const Case& c : cases) {
    // Several cases share the ID "a", so each gets its own directory and sees no file left by
    // another.
    TempDir dir;
    if (!c.file.empty()) dir.write(c.peer_id + ".client.toml", c.file, 0600);
    auto r = run_ctl({"show-client", c.peer_id}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.peer_id;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines_of(r.err), c.report) << r.err;
  }

  TempDir dir;
  // The table header is never closed. Only the frame of the message and the line number are
  // compared, since the rest is the parser's wording.
  dir.write("a.client.toml", "[client\n", 0600);
  auto r = run_ctl({"show-client", "a"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: Failed to parse a.client.toml\n\nCaused by:\n    ")) << r.err;
  EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvane::testing
