// set-endpoint as an operator runs it: hand-written files edited where the
// values stand, every client file sent to the new endpoint, usage errors
// that write nothing, and runs killed at random moments that leave every
// file old or new for the next run to complete.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/background_runs.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A missing `from` fails the test but does not stop it, so the guard below is needed:
  // std::string::replace throws when given npos as a position.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The seed of a client file, as add-client wrote it.
std::string seed_of(const std::string& client_text) {
  const size_t at = client_text.find("identity_key = \"");
  // 16 is the length of the text searched for, including its opening quote, and 64 is a 32-byte
  // seed in hex. A file without the key gives an empty string.
  return at == std::string::npos ? "" : client_text.substr(at + 16, 64);
}

// A client file as add-client writes it for a server at `endpoint`.
std::string client_text(const std::string& id, const std::string& seed, const std::string& endpoint) {
  // kKey1 is the public key that client files must carry for a server whose identity_key is
  // kSeed1, as in every server text here.
  return client(id, seed, kKey1, endpoint);
}

TEST(SetEndpoint, EditsHandWrittenFilesWhereTheValuesStand) {
  // The trailing comment shows whether an edit nearby leaves the rest of the identity line alone.
  const std::string id_line = "identity_key = \"" + kSeed1 + "\"  # keep secret\n";
  // Keys in another order, other quotes, comments, public_port as a string.
  const std::string reordered = "# kept by hand\n[network]\nserver_ip = \"10.10.0.1\"\n\n[server]\n" + id_line +
                                "public_addr='old.example'   # where they connect\n# the port\nlisten_port   =  8443\n";
  // public_port is a quoted string here, which does not count as a port: without an option, the
  // endpoint takes listen_port instead.
  const std::string string_port = "[server]\npublic_port = \"443\"  # the front end\nlisten_port = 8443\n" + id_line +
                                  "public_addr = \"gw\"\n";
  const std::string number_port = "[server]\npublic_addr = \"gw\" # host\npublic_port = 443 # front\n" + id_line +
                                  "listen_port = 8443\n";
  struct Case {
    std::string label;
    std::string before;
    std::vector<std::string> args;
    // The text expected in place of `before`, without the peer entry that add-client puts after
    // it.
    std::string after;
    std::string endpoint;
  };
  // In "gw:+08444" the sign and leading zero are accepted and the port is written as 8444; it goes
  // to listen_port, as the string public_port is ignored. In the last row `before` is number_port
  // without its public_port line, and the line must come back right after public_addr, with the
  // comment the program adds.
  const Case cases[] = {
      {"host and port in a reordered file", reordered, {"new.example:9443"},
       replaced(replaced(reordered, "'old.example'", "\"new.example\""), "8443", "9443"), "new.example:9443"},
      {"host alone keeps listen_port", reordered, {"vpn"}, replaced(reordered, "'old.example'", "\"vpn\""),
       "vpn:8443"},
      {"a string public_port is ignored and kept", string_port, {"gw:+08444"},
       replaced(string_port, "8443", "8444"), "gw:8444"},
      {"a string public_port becomes a number", string_port, {"gw", "--public-port", "8080"},
       replaced(string_port, "\"443\"", "8080"), "gw:8080"},
      {"public_port removed with its line", number_port, {"gw", "--no-public-port"},
       replaced(number_port, "public_port = 443 # front\n", ""), "gw:8443"},
      {"public_port added after public_addr's line", replaced(number_port, "public_port = 443 # front\n", ""),
       {"gw", "--public-port", "443"},
       replaced(number_port, "public_port = 443 # front\n",
                "public_port = 443  # clients connect to this port (HAProxy fronts on it)\n"),
       "gw:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", c.before, 0640);
    ASSERT_EQ(run_ctl({"add-client", "a"}, {.cwd = dir.path()}).status, 0);
    const std::string seed = seed_of(dir.read("a.client.toml"));
    // Read after add-client has appended the peer's entry, so everything past the length of
    // c.before is that entry.
    const std::string enrolled = dir.read("server.toml");
    std::vector<std::string> args = {"set-endpoint"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"✅ Updated server.toml: endpoint " + c.endpoint,
                                        "✅ Refreshed client config: a.client.toml (endpoint)",
                                        "✅ 1 client config refreshed, 0 already current"}));
    // The edit may change the length of the first part, so the expected text is built from c.after
    // and the appended peer entry, which must stay as it was.
    EXPECT_EQ(dir.read("server.toml"), c.after + enrolled.substr(c.before.size()));
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    EXPECT_EQ(dir.read("a.client.toml"), client_text("a", seed, c.endpoint));
    EXPECT_EQ(dir.mode("a.client.toml"), 0600);
    // check reads the server and client files through another command, so the edited result has to
    // be acceptable there too.
    auto checked = run_ctl({"check"}, {.cwd = dir.path()});
    EXPECT_EQ(checked.status, 0) << checked.out;

    // Once more: nothing left to change.
    const std::string done = dir.read("server.toml");
    r = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line is printed even when the values are already the requested ones. The counts
    // tell the difference: the client file moves from refreshed to already current.
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"✅ Updated server.toml: endpoint " + c.endpoint,
                                                         "✅ 0 client configs refreshed, 1 already current"}));
    EXPECT_EQ(dir.read("server.toml"), done);
  }
}

TEST(SetEndpoint, UsageErrorsWriteNothing) {
  const std::string toml = "[server]\nlisten_port = 8443\npublic_addr = \"gw\"\nidentity_key = \"" + kSeed1 + "\"\n";
  const std::string hint = "Run with --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the first line of standard error
  };
  // The row "[::1]:443" shows that the argument is split at its first colon: the port text is
  // ":1]:443", hence the invalid digit. 65536 is one more than a 16-bit port can hold, and the
  // control character must appear escaped in the message.
  const Case cases[] = {
      {{"gw:"}, "invalid value 'gw:' for 'HOST[:PORT]': Invalid port number: cannot parse integer from empty string"},
      {{"gw:abc"}, "invalid value 'gw:abc' for 'HOST[:PORT]': Invalid port number: invalid digit found in string"},
      {{"gw:65536"},
       "invalid value 'gw:65536' for 'HOST[:PORT]': Invalid port number: number too large to fit in target type"},
      {{"[::1]:443"},
       "invalid value '[::1]:443' for 'HOST[:PORT]': Invalid port number: invalid digit found in string"},
      {{"g\x01w:1"},
       "invalid value 'g\\u0001w:1' for 'HOST[:PORT]': Endpoint host must not contain control characters"},
      {{""}, "invalid value '' for 'HOST[:PORT]': Endpoint host must not be empty"},
      {{":443"}, "invalid value ':443' for 'HOST[:PORT]': Endpoint host must not be empty"},
      {{"gw", "--public-port", "443", "--no-public-port"},
       "the argument '--public-port' cannot be used with '--no-public-port'"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("server.toml", toml);
    std::vector<std::string> args = {"set-endpoint"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_ctl(args, {.cwd = dir.path()});
    // The rows have no trace of their own, so the expected message is streamed here to tell which
    // one failed.
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n" + hint);
    EXPECT_EQ(dir.read("server.toml"), toml);
    // server.toml alone must remain: a usage error does not even create the journal.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
  }
  // A port out of range in --public-port is the parser's usage error.
  TempDir dir;
  dir.write("server.toml", toml);
  auto r = run_ctl({"set-endpoint", "gw", "--public-port", "70000"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.read("server.toml"), toml);
}

// A [server] written as an inline table has no line where public_port
// could go: the refusal says so.
TEST(SetEndpoint, NoPlaceForPublicPortIsNamed) {
  TempDir dir;
  const std::string toml = "server = { listen_port = 8443, public_addr = \"gw\", identity_key = \"" + kSeed1 +
                           "\" }\nnetwork = { server_ip = \"10.10.0.1\" }\n";
  dir.write("server.toml", toml);
  auto r = run_ctl({"set-endpoint", "gw2", "--public-port", "443"}, {.cwd = dir.path()});
  // Status 1, not 2: the arguments are valid and it is the file that cannot take the edit.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Cannot set the endpoint in server.toml: public_port cannot be added, as public_addr does not "
            "stand on a line of its own (an inline table?); edit the file by hand\n");
  // The host could have been replaced in place, but the edit is all or nothing, so gw must still
  // stand.
  EXPECT_EQ(dir.read("server.toml"), toml);
}

// Waits for `pid`, without a bound.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A process ended by a signal gives 128 plus the signal number, as shells do: 137 for SIGKILL.
  // It can't be mistaken for the 0 that the callers expect of a complete run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SetEndpoint, KilledAtRandomMomentsLeavesEveryFileOldOrNew) {
  TempDir dir;
  // The host number and the port move together, host-0 with 1000 and host-5 with 1005, so each
  // file's text tells which round wrote it.
  const std::string head = "[server]\nlisten_port = 1000\npublic_addr = \"host-0\"\nidentity_key = \"" + kSeed1 +
                           "\"\n\n# Peers configuration\n";
  dir.write("server.toml", head, 0600);
  constexpr int kClients = 20;
  std::vector<std::string> ids, seeds;
  for (int i = 0; i < kClients; ++i) {
    ids.push_back("c" + std::to_string(i));
    ASSERT_EQ(run_ctl({"add-client", ids.back()}, {.cwd = dir.path()}).status, 0);
    seeds.push_back(seed_of(dir.read(ids.back() + ".client.toml")));
  }

  // The kills are spread over the span of one whole run and a little beyond.
  const auto started = Clock::now();
  ASSERT_EQ(wait_for(start_ctl(dir.path(), {"set-endpoint", "host-1:1001"})), 0);
  // Includes starting the process, as the delay before a kill does, so kills can also land before
  // the command has touched a file.
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  // The delays differ from one test run to the next; the seed goes into the trace so that a
  // failure names the sequence it happened with.
  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));
  // Starts with what the setup recorded, the add-client runs and the first move. Later moves are
  // appended, so the whole journal can be compared after each round.
  std::vector<std::string> actions = recorded_actions(read_recorded_journal(dir.file("server.toml.journal")));
  // One set-endpoint run is one journal record: the change of server.toml followed by a refresh
  // for each of the 20 client files.
  std::string moved_action = "set-endpoint: set-endpoint";
  for (int i = 0; i < kClients; ++i) moved_action += " refresh";
  ASSERT_EQ(actions.back(), moved_action);

  // These counts are only printed at the end. Where the kills land depends on timing, so no number
  // of them is required.
  int old_config = 0, new_config = 0, partly_refreshed = 0;
  // The endpoint server.toml holds at the start of a round. It advances only when a move took
  // effect, so it may lag behind the round number.
  std::string host = "host-1", port = "1001";
  // Starts at 2 because host-0 and host-1 are used by the setup; each round then asks for an
  // endpoint no file has held.
  for (int round = 2; round < 32; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = dir.read("server.toml");
    const std::string new_host = "host-" + std::to_string(round), new_port = std::to_string(1000 + round);
    const std::string old_endpoint = host + ":" + port, new_endpoint = new_host + ":" + new_port;
    // The quotes keep host-1 from matching the start of host-12, and the key name keeps the port's
    // digits from matching elsewhere in the file.
    const std::string after_text = replaced(replaced(before, "\"" + host + "\"", "\"" + new_host + "\""),
                                            "listen_port = " + port, "listen_port = " + new_port);

    wait_for(start_killed_after(dir.path(), {"set-endpoint", new_endpoint}, delays.next()));

    // server.toml old or new; each client file old or new, and new only
    // once server.toml is.
    const std::string now = dir.read("server.toml");
    // Whole texts are compared, so a truncated or half-edited file fails. It is fatal because the
    // rest of the round depends on knowing which of the two it is.
    ASSERT_TRUE(now == before || now == after_text) << now;
    const bool moved = now == after_text;
    (moved ? new_config : old_config)++;
    // A move counts as recorded even if the kill came before all the client files were refreshed.
    if (moved) actions.push_back(moved_action);
    int refreshed = 0;
    for (int i = 0; i < kClients; ++i) {
      const std::string text = dir.read(ids[i] + ".client.toml");
      if (text == client_text(ids[i], seeds[i], new_endpoint)) {
        ++refreshed;
        EXPECT_TRUE(moved) << ids[i] << " refreshed before server.toml";
      } else {
        // The previous round ended with every client at the old endpoint, so a file that is not
        // new must match that text exactly.
        ASSERT_EQ(text, client_text(ids[i], seeds[i], old_endpoint)) << ids[i];
      }
      EXPECT_EQ(dir.mode(ids[i] + ".client.toml"), 0600);
    }
    // Counts only kills that landed among the client files, with at least one refreshed and at
    // least one still old.
    if (refreshed > 0 && refreshed < kClients) ++partly_refreshed;

    // One more run completes the work and leaves nothing behind.
    ASSERT_EQ(wait_for(start_ctl(dir.path(), {"refresh-clients"})), 0);
    // refresh-clients takes the endpoint from server.toml and must not alter it: after an early
    // kill the clients stay at the old endpoint, after a late one the remaining files catch up.
    ASSERT_EQ(dir.read("server.toml"), now);
    if (moved) {
      host = new_host;
      port = new_port;
    }
    for (int i = 0; i < kClients; ++i)
      ASSERT_EQ(dir.read(ids[i] + ".client.toml"), client_text(ids[i], seeds[i], host + ":" + port)) << ids[i];
    // A name with a leading dot fails even when it ends in .client.toml, so temporary files of a
    // killed run must be gone by now.
    for (const std::string& name : dir.entries())
      EXPECT_TRUE(name == "server.toml" || name == "server.toml.journal" ||
                  (name.ends_with(".client.toml") && !name.starts_with(".")))
          << name;
    // The move is recorded when it committed, and only then.
    expect_journal_of(dir, actions);
  }
  // Shows how the kills were spread, which the assertions do not: a run where they all fell on one
  // side would pass as well.
  std::printf("kills: %d before server.toml was replaced, %d after, %d with some client files refreshed\n",
              old_config, new_config, partly_refreshed);
}

}  // namespace
}  // namespace corvane::testing
