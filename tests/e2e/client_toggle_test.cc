// disable-client and enable-client: only the one entry's enabled value
// changes (or is added), byte for byte; the file stays loadable; duplicate
// and missing peer ids are errors that leave it alone; the follow-ups run
// as after an enrolment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/http_server.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// Ends with a newline and holds no [[peers]] entry, so a test can append entries to it directly.
// Every expected file in these tests starts with this exact text, comments included.
const std::string kServer =
    "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
    "public_addr = \"vpn.example.org\"\nkeepalive_interval = 30\n# Identity Key (Private) - Keep this secret!\n"
    "identity_key = \"" + kSeed1 + "\"\n\n[network]\ntun_name = \"tun0\"\nserver_ip = \"10.10.0.1\"\n\n"
    "# Peers configuration\n";

// The text with the first "enabled = {from}" after the peer's id line set to `to`.
std::string with_value(const std::string& text, const std::string& peer_id, const std::string& from, const std::string& to) {
  // The closing quote is part of the pattern, so "b" does not match an id that merely starts with
  // b. If the id is absent, entry is npos, the second find also returns npos, and the expectation
  // below reports both failures alike.
  const size_t entry = text.find("peer_id = \"" + peer_id + "\"");
  const size_t at = text.find("enabled = " + from, entry);
  EXPECT_NE(at, std::string::npos);
  // 10 is the length of "enabled = ". With from "true" the tail resumes 14 characters after at, so
  // everything outside the value is copied unchanged.
  return text.substr(0, at) + "enabled = " + to + text.substr(at + 10 + from.size());
}

// The steps build on one another: enrolled, then disabled, then appended, then enabled again. Each
// expected text is derived from what the tool itself wrote before, so a byte changed anywhere else
// in the file fails the comparison.
TEST(ClientToggle, OnlyTheOneValueChangesAndTheFileStaysUsable) {
  TempDir dir;
  dir.write("server.toml", kServer, 0640);
  // Three peers give b a neighbour on each side, so an edit that lands in the wrong entry is seen.
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(ctl(dir, {"add-client", id}).status, 0);
  const std::string enrolled = dir.read("server.toml");

  auto r = ctl(dir, {"disable-client", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Disabled peer 'b' in server.toml\n");
  const std::string disabled = with_value(enrolled, "b", "true", "false");
  EXPECT_EQ(dir.read("server.toml"), disabled);
  EXPECT_EQ(dir.mode("server.toml"), 0640);

  // Asking for the state the peer already has is a success with its own message, and the file
  // keeps the same bytes.
  r = ctl(dir, {"disable-client", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Peer 'b' is already disabled in server.toml\n");
  EXPECT_EQ(dir.read("server.toml"), disabled);

  // The loader and enrolment still accept the edited file and append to it.
  r = ctl(dir, {"add-client", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "✅ Updated server.toml: Appended peer 'd' with IP 10.10.0.13");
  const std::string appended = dir.read("server.toml");
  // Fatal on failure, because appended is the base for the next expected text.
  ASSERT_TRUE(appended.starts_with(disabled));

  r = ctl(dir, {"enable-client", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Enabled peer 'b' in server.toml\n");
  EXPECT_EQ(dir.read("server.toml"), with_value(appended, "b", "false", "true"));
  // Disabling and enabling again is an exact round trip: the text from before the first toggle is
  // once more the start of the file, with d's entry after it.
  EXPECT_TRUE(dir.read("server.toml").starts_with(enrolled));

  r = ctl(dir, {"enable-client", "b"});
  EXPECT_EQ(r.out, "✅ Peer 'b' is already enabled in server.toml\n");
  // The client files come from the four add-client runs. The list is compared whole, so a
  // temporary file left behind by a rewrite would fail here.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.client.toml", "b.client.toml", "c.client.toml",
                                                     "d.client.toml", "server.toml", "server.toml.journal"}));
}

// The missing key is written after the entry's last key, even when the command is enable-client.
// For "old" that is below the closing bracket of the array and above the blank line and "# next";
// for "new" it is the end of the file.
TEST(ClientToggle, AddsTheKeyToAnEntryWithoutIt) {
  const std::string before = kServer +
                             "\n# written by hand\n[[peers]]\npeer_id = \"old\"  # the first one\n"
                             "ip_address = \"10.10.0.40\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n]\n"
                             "\n# next\n[[peers]]\npeer_id = \"new\"\nip_address = \"10.10.0.41\"\n";
  struct Case {
    std::string command;
    std::string peer_id;
    std::string after;
  };
  const Case cases[] = {
      {"disable-client", "old",
       kServer + "\n# written by hand\n[[peers]]\npeer_id = \"old\"  # the first one\n"
                 "ip_address = \"10.10.0.40\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n]\nenabled = false\n"
                 "\n# next\n[[peers]]\npeer_id = \"new\"\nip_address = \"10.10.0.41\"\n"},
      {"enable-client", "new", before + "enabled = true\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("server.toml", before);
    auto r = ctl(dir, {c.command, c.peer_id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("server.toml"), c.after);
    // Enrolling another peer makes the tool load the edited file again, and the prefix check below
    // shows that the new entry goes after the inserted line.
    EXPECT_EQ(ctl(dir, {"add-client", "x"}).status, 0);
    EXPECT_TRUE(dir.read("server.toml").starts_with(c.after));
  }
}

// Each case runs under both commands with --reload and --sync given, so a follow-up that ran in
// spite of the error would show up as a recorded request.
TEST(ClientToggle, AmbiguousOrMissingPeersLeaveTheFileAndSendNothing) {
  struct Case {
    std::string toml;
    std::string peer_id;
    std::string report;  // first line on standard error
  };
  // There is no ip_address here, which is why the report on two such entries says "IP none, none",
  // one for each duplicate.
  const std::string entry_a = "\n[[peers]]\npeer_id = \"a\"\nenabled = true\n";
  // Ids are compared with case, so 'A' does not find "a". A value such as "yes" is refused rather
  // than overwritten.
  const Case cases[] = {
      {kServer + entry_a + entry_a, "a", "Error: 2 peers have the ID 'a' in server.toml (IP none, none); edit the file by hand"},
      {kServer + entry_a, "A", "Error: No peer with ID 'A' in server.toml"},
      {kServer, "a", "Error: No peer with ID 'a' in server.toml"},
      {kServer + "\n[[peers]]\npeer_id = \"a\"\nenabled = \"yes\"\n", "a",
       "Error: Cannot set enabled of peer 'a' in server.toml: its enabled value is not true or false; edit the file by "
       "hand"},
      {"", "", "Error: Failed to read server.toml"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"disable-client", "enable-client"}) {
      SCOPED_TRACE(command);
      TempDir dir;
      // An empty toml stands for having no file at all, which leads to the read error.
      if (!c.toml.empty()) dir.write("server.toml", c.toml);
      HttpServer server;
      auto r = ctl(dir, {command, c.peer_id, "--reload", "--sync", "--control-url", server.url()});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(lines_of(r.err).at(0), c.report) << r.err;
      EXPECT_TRUE(server.requests().empty());
      if (!c.toml.empty()) {
        EXPECT_EQ(dir.read("server.toml"), c.toml);
      }
      // One entry means server.toml alone, with no journal written for a failed run. Zero means a
      // missing file was not created.
      EXPECT_EQ(dir.entries().size(), c.toml.empty() ? 0u : 1u);
    }
  }
}

// A peer id matches only in full: one that begins, ends or holds another
// id is a different peer.
TEST(ClientToggle, MatchesTheWholePeerIdOnly) {
  auto peer = [](const std::string& id, bool enabled) {
    return "\n[[peers]]\npeer_id = \"" + id + "\"\nenabled = " + (enabled ? "true" : "false") + "\n";
  };
  struct Case {
    std::string label;
    std::string command;
    std::string peer_id;
    std::string before;
    std::string after;  // empty: the run fails with "No peer" and nothing changes
  };
  // The neighbour is tried both before and after the wanted peer. With lab-2 first, a search that
  // accepted a prefix would switch lab-2 and leave lab as it was.
  const Case cases[] = {
      {"only a longer id", "disable-client", "lab", kServer + peer("lab-2", true), ""},
      {"only a shorter id", "disable-client", "lab-2", kServer + peer("lab", true), ""},
      {"only an id ending in it", "enable-client", "lab", kServer + peer("my-lab", false), ""},
      {"the longer id first", "disable-client", "lab", kServer + peer("lab-2", true) + peer("lab", true),
       kServer + peer("lab-2", true) + peer("lab", false)},
      {"the longer id last", "disable-client", "lab", kServer + peer("lab", true) + peer("lab-2", true),
       kServer + peer("lab", false) + peer("lab-2", true)},
      {"enable beside a longer id", "enable-client", "lab", kServer + peer("lab-2", false) + peer("lab", false),
       kServer + peer("lab-2", false) + peer("lab", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", c.before);
    auto r = ctl(dir, {c.command, c.peer_id});
    if (c.after.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(lines_of(r.err).at(0), "Error: No peer with ID '" + c.peer_id + "' in server.toml") << r.err;
      EXPECT_EQ(dir.read("server.toml"), c.before);
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.read("server.toml"), c.after);
    }
    // Only a change is recorded.
    if (c.after.empty()) {
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
    } else {
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
    }
  }
}

TEST(ClientToggle, ReloadThenSyncOfTheEditedFile) {
  TempDir dir;
  dir.write("server.toml", kServer + "\n[[peers]]\npeer_id = \"a\"\nenabled = true\n");
  // The replies are used in order of arrival: the 500 answers /reload and the 200 answers /sync.
  HttpServer server({CannedReply{500, "Internal Server Error", {}, "busy"}, CannedReply{200, "OK", {}, ""}});
  // The flags are given as --sync --reload, yet the reload goes first. Its failure is only
  // printed: the sync still follows and the exit status stays 0.
  auto r = ctl(dir, {"disable-client", "a", "--sync", "--reload", "--control-url", server.url()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"✅ Disabled peer 'a' in server.toml", "🔄 Requesting server reload...",
                                                       "⚠️ Server reload returned status: 500 Internal Server Error",
                                                       "🔄 Syncing config to server...", "✅ Server synced"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/reload");
  EXPECT_EQ(requests[1].target, "/sync");
  // The body is the file after the edit, so the sync must read or build it once the new value is
  // in place.
  EXPECT_EQ(requests[1].body, kServer + "\n[[peers]]\npeer_id = \"a\"\nenabled = false\n");
}

}  // namespace
}  // namespace corvane::testing
