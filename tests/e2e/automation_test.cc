// What configuration management relies on: add-client --json and
// show-client --json print one JSON object on standard output and nothing
// else; add-client --if-missing leaves an enrolled peer's files untouched,
// also when runs race; follow-up lines move to standard error with --json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/follow_ups.h"
#include "tests/support/http_server.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::string& kServer = kCommentedServer;

// Standard output as one JSON object, which must be all it holds, laid out
// as list-clients --json lays out its output.
Json json_output(const RunResult& r) {
  // With exceptions off, bad input gives a discarded value instead of a throw, so the failure is
  // reported together with the output. Text after the object, such as a stray follow-up line,
  // makes the parse fail too.
  Json value = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << r.out;
  // An empty object lets the caller's lookups fall back to their defaults, so the test goes on and
  // reports its other mismatches.
  if (value.is_discarded()) return Json::object();
  EXPECT_TRUE(value.is_object()) << r.out;
  // Dumping the parsed value again must give the same bytes: two-space indent and one final
  // newline. This works because ordered_json keeps the order in which the keys were read; plain
  // json would sort them.
  EXPECT_EQ(r.out, value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  return value;
}

// Gives the keys in the order they were printed, so comparing the result with kKeys or
// kKeysCreated checks the order as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// These four keys are there even when the address or the payload is null. "created" joins them, at
// the end, only when add-client runs with --if-missing.
const std::vector<std::string> kKeys = {"peer_id", "ip_address", "client_config_path", "export_payload"};
const std::vector<std::string> kKeysCreated = {"peer_id", "ip_address", "client_config_path", "export_payload",
                                               "created"};

// The payload show-client prints for the peer: the one its client file gives.
std::string shown_payload(const TempDir& dir, const std::string& peer_id) {
  RunResult r = ctl(dir, {"show-client", peer_id});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(kPayloadPrefix)) << r.out;
  // Takes off the prefix and the last character, the newline that ends the output, leaving the
  // bare payload that the JSON carries.
  return r.out.substr(kPayloadPrefix.size(), r.out.size() - kPayloadPrefix.size() - 1);
}

// Every entry's content, mode and inode: a file rewritten with the same
// bytes still shows.
struct FileState {
  std::string content;
  int mode;
  // A file replaced by renaming a new one over it keeps its name, and may keep its bytes and mode,
  // but gets another inode.
  ino_t inode;
  bool operator==(const FileState&) const = default;
};
// Tests take one snapshot before a run and one after it. Comparing the maps also catches files
// that were added or removed, since the names are the keys.
std::map<std::string, FileState> snapshot(const TempDir& dir) {
  std::map<std::string, FileState> files;
  for (const auto& name : dir.entries()) {
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link is recorded as a link and not as the
    // file it points to.
    EXPECT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
    files[name] = {S_ISREG(st.st_mode) ? dir.read(name) : "(not a file)", dir.mode(name), st.st_ino};
  }
  return files;
}

// The key of the entries written by hand, such as a second entry of an id.
const std::string kHandKey(64, 'c');

// The cases share one directory and run in order, each relying on the peers enrolled before it;
// reordering them changes the expected addresses.
TEST(AddClientJson, OneObjectFieldByField) {
  TempDir dir;
  dir.write("server.toml", kServer);
  struct Case {
    std::vector<std::string> args;
    std::string peer_id;
    std::string ip;
    std::optional<bool> created;
  };
  const Case cases[] = {
      {{"add-client", "alice", "--json"}, "alice", "10.10.0.10", std::nullopt},
      {{"add-client", "--json", "lab laptop", "--ip", " 10.10.0.77 "}, "lab laptop", "10.10.0.77", std::nullopt},
      {{"add-client", "q\"uote\\", "--json", "--if-missing"}, "q\"uote\\", "10.10.0.78", true},
      {{"add-client", "q\"uote\\", "--if-missing", "--json"}, "q\"uote\\", "10.10.0.78", false},
      {{"add-client", "alice", "--json", "--if-missing", "--ip", "10.10.0.99"}, "alice", "10.10.0.10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    RunResult r = ctl(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json object = json_output(r);
    EXPECT_EQ(keys_of(object), c.created ? kKeysCreated : kKeys);
    EXPECT_EQ(object.value("peer_id", ""), c.peer_id);
    EXPECT_EQ(object.value("ip_address", ""), c.ip);
    EXPECT_EQ(object.value("client_config_path", ""), c.peer_id + ".client.toml");
    EXPECT_EQ(object.value("export_payload", ""), shown_payload(dir, c.peer_id));
    if (c.created) {
      // The default is the opposite of the expected value, so a missing key fails as well: when
      // true is expected, an absent "created" reads as false.
      EXPECT_EQ(object.value("created", !*c.created), *c.created);
    }
    // The newlines and quotes in the pattern make it match a whole line, so the address must be
    // stored trimmed and complete.
    EXPECT_NE(dir.read("server.toml").find("\nip_address = \"" + c.ip + "\"\n"), std::string::npos);
  }
  // Three enrolments: the runs that found their peer wrote no entry.
  const std::string text = dir.read("server.toml");
  size_t entries = 0;
  for (size_t at = text.find("[[peers]]"); at != std::string::npos; at = text.find("[[peers]]", at + 1)) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST(ShowClientJson, AddressFromTheOneEntryElseNull) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "alice", "--ip", "10.10.0.42"}).status, 0);
  // This is kServer followed by alice's entry. The cases below cut that entry out with
  // substr(kServer.size()), which relies on add-client only appending to the text.
  const std::string enrolled = dir.read("server.toml");
  // alice's client file stays the same through the loop while server.toml changes, so this payload
  // is expected in every case, even with server.toml missing or unreadable.
  const std::string payload = shown_payload(dir, "alice");
  struct Case {
    std::string label;
    std::optional<std::string> server;  // std::nullopt: no server.toml
    std::optional<std::string> ip;
  };
  // An address is shown only when exactly one entry has the id and its address is a string;
  // otherwise it is null and the run still succeeds. The last case shows that the lookup does not
  // need the [server] settings.
  const Case cases[] = {
      {"one entry", enrolled, "10.10.0.42"},
      {"one entry among others", kServer + entry("bob", kHandKey, "10.10.0.50") + enrolled.substr(kServer.size()),
       "10.10.0.42"},
      {"no entry", kServer + entry("bob", kHandKey, "10.10.0.50"), std::nullopt},
      {"several entries", enrolled + entry("alice", kHandKey, "10.10.0.43"), std::nullopt},
      {"the entry has no address", kServer + "\n[[peers]]\npeer_id = \"alice\"\n", std::nullopt},
      {"the address is not a string", kServer + "\n[[peers]]\npeer_id = \"alice\"\nip_address = 7\n", std::nullopt},
      {"no server.toml", std::nullopt, std::nullopt},
      {"server.toml is not TOML", "[server\n", std::nullopt},
      {"server.toml lacks what enrolment needs", "[[peers]]\npeer_id = \"alice\"\nip_address = \"10.1.1.1\"\n",
       "10.1.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(dir.file("server.toml").c_str());
    // The file of the previous case was removed just above, so a case without a text really runs
    // with no server.toml.
    if (c.server) dir.write("server.toml", *c.server);
    const auto before = snapshot(dir);
    RunResult r = ctl(dir, {"show-client", "alice", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json object = json_output(r);
    EXPECT_EQ(keys_of(object), kKeys);
    EXPECT_EQ(object.value("peer_id", ""), "alice");
    if (c.ip)
      EXPECT_EQ(object.value("ip_address", ""), *c.ip);
    else
      EXPECT_TRUE(object["ip_address"].is_null()) << r.out;
    EXPECT_EQ(object.value("client_config_path", ""), "alice.client.toml");
    EXPECT_EQ(object.value("export_payload", ""), payload);
    EXPECT_EQ(snapshot(dir), before);
  }
  // Without its client file there is nothing to show, JSON or not.
  ::unlink(dir.file("alice.client.toml").c_str());
  RunResult r = ctl(dir, {"show-client", "alice", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // at(0) throws when standard error is empty, so the test fails cleanly instead of reading past
  // the end of the vector.
  EXPECT_EQ(lines_of(r.err).at(0), "Error: Failed to read alice.client.toml");
}

TEST(AddClientJson, FollowUpLinesGoToStandardError) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::optional<bool> created;
  };
  const Case cases[] = {
      {"new enrolment", {"add-client", "alice", "--json"}, std::nullopt},
      {"new enrolment, --if-missing", {"add-client", "alice", "--json", "--if-missing"}, true},
      {"already enrolled", {"add-client", "bob", "--json", "--if-missing"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, with bob enrolled in it, makes alice new in the first two
    // cases and bob already enrolled in the third.
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    HttpServer server(reload_fails_sync_succeeds());
    std::vector<std::string> args = c.args;
    // The control URL is known only once the server of this case is up, so the follow-up options
    // are added here and not in the table.
    args.insert(args.end(), {"--reload", "--sync", "--control-url", server.url()});
    RunResult r = ctl(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json object = json_output(r);
    EXPECT_EQ(object.value("peer_id", ""), args[1]);
    if (c.created) {
      EXPECT_EQ(object.value("created", !*c.created), *c.created);
    }
    // The same lines are expected in all three cases: the follow-ups run even when the peer was
    // already enrolled, and a failed reload neither stops the sync nor changes the exit status.
    EXPECT_EQ(lines_of(r.err), kReloadFailedThenSyncedLines);
    expect_reload_then_sync(server, dir.read("server.toml"));
  }
}

TEST(AddClientIfMissing, AClientFileThatIsNotThePeersIsReportedNotShown) {
  struct Case {
    std::string label;
    std::string client_file;
    std::string warning;
  };
  // An empty client_file does not mean an empty file. It marks the case whose mismatched file is
  // made below by enrolling bob a second time.
  const Case cases[] = {
      {"another key", "", "⚠️ bob.client.toml does not hold the key of peer 'bob' in server.toml"},
      {"not TOML", "[client\n", "⚠️ Failed to parse bob.client.toml: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    if (c.client_file.empty()) {
      // The file of a second enrolment of the id, put back over the first.
      const std::string first = dir.read("bob.client.toml"), config = dir.read("server.toml");
      // Without --if-missing, add-client enrols the id again, with a new key, and replaces
      // bob.client.toml.
      ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
      // Putting the first server.toml back leaves one entry for bob, whose key is no longer the
      // one in his client file.
      dir.write("server.toml", config);
      // If the second enrolment had left the client file as it was, the two would still match and
      // this case would prove nothing.
      ASSERT_NE(dir.read("bob.client.toml"), first);
    } else {
      dir.write("bob.client.toml", c.client_file, 0600);
    }
    const auto before = snapshot(dir);

    RunResult text = ctl(dir, {"add-client", "bob", "--if-missing"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = lines_of(text.out);
    // In text mode the warning takes the second line of standard output and no payload follows.
    // With --json, below, the same warning goes to standard error.
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(lines[0], "✅ Peer 'bob' is already enrolled with IP 10.10.0.10");
    EXPECT_TRUE(lines[1].starts_with(c.warning)) << lines[1];
    EXPECT_EQ(text.err, "");

    RunResult json = ctl(dir, {"add-client", "bob", "--if-missing", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json object = json_output(json);
    EXPECT_EQ(keys_of(object), kKeysCreated);
    EXPECT_EQ(object.value("ip_address", ""), "10.10.0.10");
    EXPECT_TRUE(object["export_payload"].is_null()) << json.out;
    EXPECT_EQ(object.value("created", true), false);
    ASSERT_EQ(lines_of(json.err).size(), 1u) << json.err;
    EXPECT_TRUE(json.err.starts_with(c.warning)) << json.err;
    EXPECT_EQ(snapshot(dir), before);
  }

  // No client file at all: the address, and a null payload.
  TempDir dir;
  // carol has an entry but never had a client file. Unlike a file with the wrong key, a missing
  // one brings no warning.
  dir.write("server.toml", kServer + entry("carol", kHandKey, "10.10.0.30"));
  RunResult r = ctl(dir, {"add-client", "carol", "--if-missing", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json object = json_output(r);
  EXPECT_EQ(object.value("ip_address", ""), "10.10.0.30");
  EXPECT_TRUE(object["export_payload"].is_null());
  // The run creates neither a client file nor a journal.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
}

TEST(AddClientIfMissing, TwiceLeavesTheFilesAsAfterTheFirstRun) {
  struct Case {
    std::vector<std::string> args;
    std::string ip;
  };
  const Case cases[] = {
      {{"add-client", "alice", "--if-missing"}, "10.10.0.11"},
      {{"add-client", "alice", "--if-missing", "--ip", "10.10.0.20"}, "10.10.0.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    TempDir dir;
    // A mode set on purpose, so that the check at the end shows that enrolling a peer keeps the
    // operator's permissions.
    dir.write("server.toml", kServer, 0640);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    RunResult once = ctl(dir, c.args);
    ASSERT_EQ(once.status, 0) << once.err;
    ASSERT_EQ(lines_of(once.out).size(), 3u) << once.out;
    EXPECT_EQ(lines_of(once.out)[0], "✅ Updated server.toml: Appended peer 'alice' with IP " + c.ip);
    const auto after_first = snapshot(dir);
    RunResult twice = ctl(dir, c.args);
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, "✅ Peer 'alice' is already enrolled with IP " + c.ip + "\n");
    EXPECT_EQ(twice.err, "");
    // The inodes are compared too, so the second run may not even rewrite a file with the same
    // bytes.
    EXPECT_EQ(snapshot(dir), after_first);
    EXPECT_EQ(dir.mode("server.toml"), 0640);
  }
}

TEST(AddClientIfMissing, SeveralEntriesOfTheIdChangeNothing) {
  const std::string config = kServer + entry("alice", kHandKey, "10.10.0.10") + entry("bob", kHandKey, "10.10.0.11") +
                             entry("alice", kHandKey, "10.10.0.12");
  const std::string several =
      "Error: 2 peers have the ID 'alice' in server.toml (IP 10.10.0.10, 10.10.0.12); choose one with --ip";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // of stderr when failing, of stdout otherwise
  };
  const Case cases[] = {
      {{"add-client", "alice", "--if-missing"}, 1, several},
      {{"add-client", "alice", "--if-missing", "--json"}, 1, several},
      {{"add-client", "alice", "--if-missing", "--ip", "10.10.0.13"}, 1,
       "Error: No peer with ID 'alice' and IP 10.10.0.13 in server.toml"},
      {{"add-client", "alice", "--if-missing", "--ip", "10.10.0.12"}, 0,
       "✅ Peer 'alice' is already enrolled with IP 10.10.0.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    dir.write("server.toml", config);
    const auto before = snapshot(dir);
    HttpServer server;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--reload", "--control-url", server.url()});
    RunResult r = ctl(dir, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(snapshot(dir), before);
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(lines_of(r.err).at(0), c.first_line);
      // A run that fails stops before its follow-ups, so the reload is never requested.
      EXPECT_TRUE(server.requests().empty());
    } else {
      EXPECT_EQ(lines_of(r.out).at(0), c.first_line);
      EXPECT_EQ(server.requests().size(), 1u);  // the follow-ups still run
    }
  }
}

TEST(AutomationUsage, JsonWithQrIsAUsageErrorThatRunsNothing) {
  TempDir dir;
  dir.write("server.toml", kServer);
  // alice is enrolled so that show-client has something to show, and only the clash of options can
  // make it fail.
  ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
  const auto before = snapshot(dir);
  HttpServer server;
  const std::vector<std::vector<std::string>> cases = {
      {"add-client", "bob", "--json", "--qr", "--reload", "--control-url", server.url()},
      {"add-client", "bob", "--qr", "--if-missing", "--json", "--sync", "--control-url", server.url()},
      {"show-client", "alice", "--json", "--qr"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = ctl(dir, args);
    // Status 2 marks a usage error, apart from the 1 of a command that ran and failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "the argument '--json' cannot be used with '--qr'\nRun with --help for more information.\n");
  }
  // One comparison after the loop covers every case, since no case may change anything.
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_TRUE(server.requests().empty());
}

TEST(AddClientIfMissing, ConcurrentRunsEnrolOnce) {
  TempDir dir;
  dir.write("server.toml", kServer);
  constexpr int kRuns = 8;
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // reallocates under them.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = ctl(dir, {"add-client", "alice", "--if-missing", "--json"}); });
  for (auto& t : threads) t.join();

  int created = 0;
  std::set<std::string> addresses, payloads;
  for (const RunResult& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    const Json object = json_output(r);
    if (object.value("created", false)) ++created;
    addresses.insert(object.value("ip_address", ""));
    payloads.insert(object.value("export_payload", ""));
  }
  // Exactly one run enrols alice; the other seven must find her entry and report false.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(addresses, std::set<std::string>{"10.10.0.10"});
  // Every run must print the payload of the client file that stands at the end, so a run that
  // finds the entry must also find that file complete.
  EXPECT_EQ(payloads, std::set<std::string>{shown_payload(dir, "alice")});
  const std::string text = dir.read("server.toml");
  // The first and the last match are the same, so the table is not there twice.
  EXPECT_EQ(text.find("[[peers]]"), text.rfind("[[peers]]"));
  // The whole listing is compared, so a temporary file left behind by any of the runs would show.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alice.client.toml", "server.toml", "server.toml.journal"}));
  // The runs that found alice enrolled recorded nothing.
  EXPECT_EQ(recorded_actions(read_recorded_journal(dir.file("server.toml.journal"))),
            std::vector<std::string>{"add-client: add"});
}

}  // namespace
}  // namespace corvane::testing
