// server.toml.journal as the writers leave it: one line for each change that
// committed, none for a run that changed nothing, a hand edit noted before
// the next change, a broken chain found by check, and no line lost when the
// journal refuses a write for a while.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ctl_runs.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;

std::string value_after(const std::string& text, const std::string& peer, const std::string& key) {
  const size_t entry = text.find("peer_id = \"" + peer + "\"");
  const size_t at = text.find(key + " = \"", entry);
  if (entry == std::string::npos || at == std::string::npos) return "";
  const size_t begin = at + key.size() + 4;
  return text.substr(begin, text.find('"', begin) - begin);
}

RecordedJournal journal_of(const TempDir& dir) { return read_recorded_journal(dir.file("server.toml.journal")); }

// Every writer records its change once, with the values before and after;
// a run that changes nothing records nothing; a hand edit is noted first.
TEST(Journal, EveryWriterRecordsWhatItChanged) {
  TempDir dir;
  dir.write("mantra.txt", kMantraFile);
  dir.write("new-mantra.txt", "a new mantra for the root\n");
  ASSERT_EQ(ctl(dir, {"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"}).status, 0);
  const std::string root = journal_of(dir).lines.at(0)["changes"][0].value("root_identity", "");
  ASSERT_EQ(root.size(), 64u);

  struct Step {
    std::vector<std::string> args;
    // Each recorded change has exactly these members with these values;
    // "*" stands for any string of 64 hex digits. No changes: the run
    // records nothing.
    std::vector<Json> changes;
  };
  const std::string any = "*";
  const std::vector<Step> steps = {
      {{"add-client", "alice"}, {{{"action", "add"}, {"peer_id", "alice"}, {"ip_address", "10.10.0.10"}, {"public_key", any}}}},
      {{"add-client", "bob", "--expires", "2090-01-31", "--note", "Bob's phone"},
       {{{"action", "add"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}, {"public_key", any},
         {"expires", "2090-01-31"}, {"note", "Bob's phone"}}}},
      {{"add-client", "alice", "--if-missing"}, {}},
      {{"disable-client", "bob"}, {{{"action", "disable"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}}}},
      {{"disable-client", "bob"}, {}},
      {{"enable-client", "bob", "--expires", "2091-02-28"},
       {{{"action", "enable"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}, {"expires", "2091-02-28"},
         {"old_expires", "2090-01-31"}}}},
      // Already enabled: only the expiry changes.
      {{"enable-client", "bob", "--expires", "2092-03-31"},
       {{{"action", "set"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}, {"expires", "2092-03-31"},
         {"old_expires", "2091-02-28"}}}},
      {{"set-client", "bob", "--no-note", "--expires", "2092-03-31"},
       {{{"action", "set"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}, {"note", nullptr},
         {"old_note", "Bob's phone"}}}},
      {{"rekey-client", "alice"},
       {{{"action", "rekey"}, {"peer_id", "alice"}, {"ip_address", "10.10.0.10"}, {"public_key", any},
         {"old_public_key", any}}}},
      {{"rename-client", "alice", "carol"},
       {{{"action", "rename"}, {"peer_id", "carol"}, {"old_peer_id", "alice"}, {"ip_address", "10.10.0.10"}}}},
      {{"refresh-clients"}, {}},
      {{"expire"}, {}},
      {{"set-endpoint", "vpn2.example.org:443", "--public-port", "4443"},
       {{{"action", "set-endpoint"}, {"public_addr", "vpn2.example.org"}, {"old_public_addr", "vpn.example.org"},
         {"listen_port", 443}, {"old_listen_port", 8443}, {"public_port", 4443}, {"old_public_port", nullptr}},
        {{"action", "refresh"}, {"peer_id", "carol"}, {"ip_address", "10.10.0.10"}},
        {{"action", "refresh"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}}}},
      {{"set-endpoint", "vpn2.example.org:443", "--public-port", "4443"}, {}},
      {{"rotate-root", "-p", "new-mantra.txt"},
       {{{"action", "rotate-root"}, {"root_identity", any}, {"old_root_identity", root}},
        {{"action", "refresh"}, {"peer_id", "carol"}, {"ip_address", "10.10.0.10"}},
        {{"action", "refresh"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}}}},
      {{"remove-client", "bob"},
       {{{"action", "remove"}, {"peer_id", "bob"}, {"ip_address", "10.10.0.11"}, {"public_key", any}}}},
      {{"remove-client", "nobody"}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1 % step.args.size()]);
    const size_t before = journal_of(dir).lines.size();
    const std::string config_before = dir.read("server.toml");
    const RunResult r = ctl(dir, step.args);
    if (step.args[1 % step.args.size()] != "nobody") {
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const RecordedJournal journal = journal_of(dir);
    ASSERT_EQ(journal.problem, "");
    if (step.changes.empty()) {
      EXPECT_EQ(journal.lines.size(), before);
      continue;
    }
    ASSERT_EQ(journal.lines.size(), before + 1);
    const Json& line = journal.lines.back();
    EXPECT_EQ(line["command"], step.args[0]);
    EXPECT_EQ(line["sha256"], sha256_of(dir.read("server.toml")));
    ASSERT_EQ(line["changes"].size(), step.changes.size()) << line.dump();
    for (size_t i = 0; i < step.changes.size(); ++i) {
      EXPECT_EQ(line["changes"][i].size(), step.changes[i].size()) << line["changes"][i].dump();
      for (const auto& [key, want] : step.changes[i].items()) {
        const Json& got = line["changes"][i].value(key, Json("(absent)"));
        if (want == any) {
          EXPECT_TRUE(got.is_string() && got.get<std::string>().size() == 64) << key << ": " << got;
        } else {
          EXPECT_EQ(got, want) << key << " in " << line.dump();
        }
      }
    }
    if (step.args[0] == "rekey-client") {
      EXPECT_EQ(line["changes"][0]["old_public_key"], value_after(config_before, "alice", "public_key"));
      EXPECT_EQ(line["changes"][0]["public_key"], value_after(dir.read("server.toml"), "alice", "public_key"));
    }
  }
  // Only what was asked for, no secret: no mantra, salt or private key.
  const std::string text = dir.read("server.toml.journal");
  for (const char* secret : {"identity_key", "salt", "correct horse", "private"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(dir.mode("server.toml.journal"), 0600);

  // A hand edit: noted, with the hash of the file as found, before the
  // change of the run that found it.
  dir.write("server.toml", dir.read("server.toml") + "# edited by hand\n");
  const std::string edited = dir.read("server.toml");
  const RunResult checked = ctl(dir, {"check"});
  EXPECT_NE(checked.out.find("⚠️ 'server.toml' is not what 'server.toml.journal' last recorded: it was edited outside "
                             "corvane-ctl; the next change records it"),
            std::string::npos)
      << checked.out;
  ASSERT_EQ(ctl(dir, {"disable-client", "carol"}).status, 0);
  const RecordedJournal journal = journal_of(dir);
  EXPECT_EQ(journal.problem, "");
  const std::vector<std::string> actions = recorded_actions(journal);
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions[actions.size() - 2], "disable-client: edited-outside");
  EXPECT_EQ(journal.lines[journal.lines.size() - 2]["sha256"], sha256_of(edited));
  EXPECT_EQ(actions.back(), "disable-client: disable");
  EXPECT_EQ(ctl(dir, {"check"}).out.find("edited-outside"), std::string::npos);
}

// An edited, removed or swapped line, or one that is not JSON, breaks the
// chain at that line: check says so, naming it, and fails.
TEST(Journal, CheckReportsTheFirstLineThatDoesNotVerify) {
  TempDir dir;
  dir.write("server.toml", kBareServer);
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(ctl(dir, {"add-client", id}).status, 0);
  const std::vector<std::string> lines = journal_of(dir).texts;
  ASSERT_EQ(lines.size(), 3u);
  std::string edited_second = lines[1];
  edited_second.replace(edited_second.find("10.10.0.11"), 10, "10.10.0.99");
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"edited", {lines[0], edited_second, lines[2]}, "server.toml.journal line 3 does not follow line 2"},
      {"removed", {lines[0], lines[2]}, "server.toml.journal line 2 does not follow line 1"},
      {"first removed", {lines[1], lines[2]}, "server.toml.journal line 1 does not begin the chain"},
      {"swapped", {lines[0], lines[2], lines[1]}, "server.toml.journal line 2 does not follow line 1"},
      {"not JSON", {lines[0], "{\"time\":", lines[1]}, "server.toml.journal line 2 is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    dir.write("server.toml.journal", text, 0600);
    const RunResult r = ctl(dir, {"check", "--json"});
    EXPECT_EQ(r.status, 1);
    const Json report = Json::parse(r.out);
    ASSERT_EQ(report["errors"].size(), 1u) << r.out;
    EXPECT_EQ(report["errors"][0]["code"], "journal-broken");
    EXPECT_EQ(report["errors"][0]["message"], c.message);
  }
}

// The user is whoever ran the command: SUDO_USER for root run through sudo,
// else the real user's name, else its number.
TEST(Journal, RecordsWhoRanTheCommand) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  dir.write("server.toml", kBareServer);
  ASSERT_EQ(run_ctl({"add-client", "a"}, {.cwd = dir.path(), .env = {"SUDO_USER=operator-7"}}).status, 0);
  // A user id without a name, which SUDO_USER does not override.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.file("server.toml").c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chown(dir.file("server.toml.journal").c_str(), 54321, 54321), 0);
  const RunResult r = run_program("/usr/bin/setpriv",
                                  {"--reuid=54321", "--regid=54321", "--clear-groups", ctl_path(), "add-client", "b"},
                                  {.cwd = dir.path(), .env = {"SUDO_USER=operator-7"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const RecordedJournal journal = journal_of(dir);
  ASSERT_EQ(journal.lines.size(), 2u);
  EXPECT_EQ(journal.lines[0]["user"], "operator-7");
  EXPECT_EQ(journal.lines[0]["uid"], 0);
  EXPECT_EQ(journal.lines[1]["user"], "54321");
  EXPECT_EQ(journal.lines[1]["uid"], 54321);
}

// A journal that cannot be written to loses no line: the change stands, the
// operator is told, and its line waits beside the journal for the next
// change, whose own line follows it. A run killed once its line is
// appended leaves nothing the next one appends again.
TEST(Journal, NoLineIsLostOrRepeated) {
  TempDir dir;
  dir.write("server.toml", kBareServer);
  ASSERT_EQ(ctl(dir, {"add-client", "a"}).status, 0);
  const std::string before = dir.read("server.toml.journal");
  for (const char* id : {"b", "c"}) {
    const RunResult r = ctl_failing(dir, "open-write server.toml.journal 28", {"add-client", id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("server.toml.journal could not record it: No space left on device (os error 28); the next "
                         "change tries again"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("server.toml.journal"), before);
    EXPECT_TRUE(dir.exists(".server.toml.journal.staged"));
    EXPECT_NE(ctl(dir, {"check"}).out.find("⚠️ '.server.toml.journal.staged' belongs to a change that did not finish; "
                                            "the next change settles it"),
              std::string::npos);
  }
  ASSERT_EQ(ctl(dir, {"add-client", "d"}).status, 0);
  EXPECT_FALSE(dir.exists(".server.toml.journal.staged"));
  expect_journal_of(dir, {"add-client: add", "add-client: add", "add-client: add", "add-client: add"});

  EXPECT_EQ(ctl_failing(dir, "unlink .server.toml.journal.staged KILL", {"disable-client", "a"}).status,
            128 + SIGKILL);
  EXPECT_TRUE(dir.exists(".server.toml.journal.staged"));
  ASSERT_EQ(ctl(dir, {"disable-client", "b"}).status, 0);
  EXPECT_FALSE(dir.exists(".server.toml.journal.staged"));
  expect_journal_of(dir, {"add-client: add", "add-client: add", "add-client: add", "add-client: add",
                          "disable-client: disable", "disable-client: disable"});
}

}  // namespace
}  // namespace corvane::testing
