// refresh-clients: each enrolled client's file written anew as add-client
// would write it for the server today, with its own key, where it differs;
// any file whose key is not its entry's left alone with check's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_edits.h"

namespace corvane::testing {
namespace {

// A server.toml as written by hand: comments, keys in another order.
std::string server_toml(const std::string& addr, const std::string& seed = kSeed3, const std::string& more = "") {
  return "# edited by hand\n[server]\nidentity_key = \"" + seed + "\"  # root\npublic_addr = \"" + addr +
         "\"\nlisten_port = 8443\n" + more + "\n# Peers configuration\n";
}

// Every entry of the directory with its bytes and mode.
std::map<std::string, std::pair<std::string, int>> snapshot(const TempDir& dir) {
  std::map<std::string, std::pair<std::string, int>> files;
  for (const std::string& name : dir.entries()) {
    struct stat st {};
    ::lstat(dir.file(name).c_str(), &st);
    files[name] = {S_ISREG(st.st_mode) ? dir.read(name) : "<not a file>", static_cast<int>(st.st_mode & 07777)};
  }
  return files;
}

// Enrolled by the real add-client; then public_addr is edited by hand.
TEST(RefreshClients, FollowsAHandEditOfPublicAddr) {
  TempDir dir;
  dir.write("server.toml", server_toml("old.example.org"), 0600);
  for (const char* peer : {"a", "b", "c"}) ASSERT_EQ(ctl(dir, {"add-client", peer}).status, 0);
  const auto enrolled = snapshot(dir);
  EXPECT_EQ(ctl(dir, {"refresh-clients"}).out, "✅ 0 client configs refreshed, 3 already current\n");
  EXPECT_EQ(snapshot(dir), enrolled);

  std::string text = dir.read("server.toml");
  text.replace(text.find("old.example.org"), 15, "new.example.org");
  dir.write("server.toml", text, 0600);
  const auto edited = snapshot(dir);
  RunResult checked = ctl(dir, {"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("❌ Client file 'b.client.toml': server_endpoint 'old.example.org:8443' is not the "
                             "server's endpoint 'new.example.org:8443'\n"),
            std::string::npos)
      << checked.out;

  RunResult dry = ctl(dir, {"refresh-clients", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "✅ Would refresh client config: a.client.toml (endpoint)\n"
            "✅ Would refresh client config: b.client.toml (endpoint)\n"
            "✅ Would refresh client config: c.client.toml (endpoint)\n"
            "✅ 3 client configs to refresh, 0 already current\n");
  EXPECT_EQ(snapshot(dir), edited);

  // Only the ids named; each file differs in its endpoint line alone.
  RunResult one = ctl(dir, {"refresh-clients", "b"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "✅ Refreshed client config: b.client.toml (endpoint)\n"
            "✅ 1 client config refreshed, 0 already current\n");
  RunResult rest = ctl(dir, {"refresh-clients"});
  EXPECT_EQ(rest.out,
            "✅ Refreshed client config: a.client.toml (endpoint)\n"
            "✅ Refreshed client config: c.client.toml (endpoint)\n"
            "✅ 2 client configs refreshed, 1 already current\n");
  for (const char* peer : {"a", "b", "c"}) {
    const std::string name = std::string(peer) + ".client.toml";
    std::string expected = edited.at(name).first;
    expected.replace(expected.find("old.example.org"), 15, "new.example.org");
    EXPECT_EQ(dir.read(name), expected);
    EXPECT_EQ(dir.mode(name), 0600);
  }
  EXPECT_EQ(dir.read("server.toml"), text);
  EXPECT_EQ(ctl(dir, {"check"}).status, 0);
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"a.client.toml", "b.client.toml", "c.client.toml", "server.toml", "server.toml.journal"}));
}

// A new root key and another port at once; a file off the template only in
// its layout; files left alone, each with the reason check gives; the JSON
// report.
TEST(RefreshClients, RewritesWhatDiffersAndLeavesForeignFilesAlone) {
  TempDir other;
  other.write("target.toml", "kept\n", 0600);
  TempDir dir;
  dir.write("server.toml",
            server_toml("gw", kSeed1, "public_port = 443\n") + entry("a", kKey2, "10.10.0.10") +
                entry("b", kKey3, "10.10.0.11") + entry("c", kKey3, "10.10.0.12") + entry("d", kKey3, "10.10.0.13") +
                entry("e", kKey3, "10.10.0.14") + entry("f", kKey3, "10.10.0.15"),
            0600);

  dir.write("a.client.toml", client("a", kSeed2, kKey3, "gw:8443"), 0600);
  dir.write("b.client.toml", client("b", kSeed3, kKey1, "gw:443") + "# a note\n", 0600);
  dir.write("c.client.toml", client("c", kSeed2, kKey3, "gw:8443"), 0600);  // the key of entry a
  dir.write("d.client.toml", "[client\n", 0600);
  ASSERT_EQ(::symlink(other.file("target.toml").c_str(), dir.file("e.client.toml").c_str()), 0);
  // f has none.
  const auto before = snapshot(dir);

  RunResult json = ctl(dir, {"refresh-clients", "--json", "--dry-run"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto report = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(report["refreshed"], nlohmann::ordered_json::parse(R"([
      {"peer_id": "a", "client_config_path": "a.client.toml", "changed": ["server key", "endpoint"]}])"));
  EXPECT_EQ(report["current"], 1);
  ASSERT_EQ(report["skipped"].size(), 4u) << json.out;
  EXPECT_EQ(report["skipped"][0]["peer_id"], "c");
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(snapshot(dir), before);

  RunResult r = ctl(dir, {"refresh-clients"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "✅ Refreshed client config: a.client.toml (server key, endpoint)");
  EXPECT_EQ(lines[1], "⚠️ Client file 'c.client.toml' holds a key that is not the public_key of peer 'c'");
  EXPECT_TRUE(lines[2].starts_with("⚠️ Client file 'd.client.toml' cannot be read: ")) << lines[2];
  EXPECT_EQ(lines[3], "⚠️ Peer 'e' has no client file 'e.client.toml' in the directory");
  EXPECT_EQ(lines[4], "⚠️ Peer 'f' has no client file 'f.client.toml' in the directory");
  EXPECT_EQ(lines[5], "✅ 1 client config refreshed, 1 already current");
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(report["skipped"][i]["reason"], lines[1 + i].substr(std::string("⚠️ ").size()));

  EXPECT_EQ(dir.read("a.client.toml"), client("a", kSeed2, kKey1, "gw:443"));
  // A file off the template in its layout alone is current: the operator's
  // line stays.
  EXPECT_EQ(dir.read("b.client.toml"), client("b", kSeed3, kKey1, "gw:443") + "# a note\n");
  for (const char* left : {"c.client.toml", "d.client.toml", "server.toml"})
    EXPECT_EQ(dir.read(left), before.at(left).first);
  EXPECT_EQ(other.read("target.toml"), "kept\n");
  // check agrees: what is left is what was left alone.
  RunResult checked = ctl(dir, {"check"});
  EXPECT_EQ(checked.out.find("'a.client.toml'"), std::string::npos) << checked.out;
  EXPECT_EQ(checked.out.find("'b.client.toml'"), std::string::npos) << checked.out;
}

// A client file the operator added to: a comment, a key of their own,
// upper-case hex. A server change edits only the values it changes.
TEST(RefreshClients, ServerChangesKeepTheOperatorsLinesInClientFiles) {
  auto hand_edited = [](const std::string& server_key, const std::string& endpoint) {
    return "# Client Configuration for a\n# handed to Alice\n\n[client]\npeer_id = \"a\"\nidentity_key = \"" +
           upper(kSeed2) + "\"\nserver_public_key = \"" + server_key + "\"\nserver_endpoint = \"" + endpoint +
           "\"  # via the front end\ntls = false\nmtu = 1280\n";
  };
  const struct {
    std::vector<std::string> args;
    std::string server_toml_edit;  // public_addr set by hand first, when not empty
    std::string endpoint;          // afterwards
    bool new_server_key;
  } cases[] = {
      {{"set-endpoint", "gw:8443"}, "", "gw:8443", false},
      {{"set-endpoint", "gw2:9000"}, "", "gw2:9000", false},
      {{"refresh-clients"}, "gw3", "gw3:8443", false},
      {{"rotate-root", "-p", "mantra.txt"}, "", "gw:8443", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.endpoint);
    TempDir dir;
    dir.write("server.toml", server_toml(c.server_toml_edit.empty() ? "gw" : c.server_toml_edit) +
                                 entry("a", kKey2, "10.10.0.10"), 0600);
    dir.write("mantra.txt", "another mantra\n");
    dir.write("a.client.toml", hand_edited(upper(kKey3), "gw:8443"), 0600);
    RunResult r = ctl(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string server_key = upper(kKey3);
    if (c.new_server_key) {
      const std::string text = dir.read("a.client.toml");
      const size_t at = text.find("server_public_key = \"") + 21;
      server_key = text.substr(at, 64);
      EXPECT_NE(server_key, kKey3);
      EXPECT_NE(server_key, upper(kKey3));
    }
    EXPECT_EQ(dir.read("a.client.toml"), hand_edited(server_key, c.endpoint));
    EXPECT_EQ(ctl(dir, {"check"}).status, 0);
  }
}

TEST(RefreshClients, AnUnknownIdWritesNothing) {
  TempDir dir;
  dir.write("server.toml", server_toml("gw") + entry("a", kKey1, "10.10.0.10"), 0600);
  dir.write("a.client.toml", client("a", kSeed1, kKey2, "old:1"), 0600);
  const auto before = snapshot(dir);
  RunResult r = ctl(dir, {"refresh-clients", "a", "nobody"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: No peer with ID 'nobody' in server.toml\n");
  EXPECT_EQ(snapshot(dir), before);
}

}  // namespace
}  // namespace corvane::testing
