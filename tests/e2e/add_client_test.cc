// add-client as an operator runs it: the report lines, server.toml and the
// client file byte for byte, the keys behind them, the export payload, the
// follow-ups, concurrent runs, and failures that leave every file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/keys.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// kSeed2 as an operator may paste it.
const std::string kSeed2Upper = "4CCD089B28FF96DA9DB6C346EC114E0F5B8A319F35ABA624DA8CF6ED4FB8A6FB";

// A file as bootstrap lays it out, with a chosen seed and optional
// public-port line.
std::string server_toml(const std::string& seed = kSeed1, const std::string& public_port_line = "") {
  // The public_port line goes in as given, so a caller must end it with its own line feed. The
  // commented public identity stays kKey1 whatever the seed, so a case with another seed shows
  // that the key comes from identity_key and not from that comment. The text ends on a comment and
  // holds no peer entry, so an appended entry is the first one.
  return "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
         "public_addr = \"vpn.example.org\"\n" +
         public_port_line +
         "keepalive_interval = 30\n# Identity Key (Private) - Keep this secret!\nidentity_key = \"" + seed +
         "\"\n# Legacy X25519 Key (optional)\nprivate_key = \"" + std::string(64, 'a') +
         "\"\n\n# Public Identity (Share this with clients): " + kKey1 +
         "\n\n# KDF parameters \xE2\x80\x94 required to re-derive the Identity Key from your mantra.\n"
         "# Never modify this section; losing it makes the key irrecoverable from mantra.\n[kdf]\nversion = 2\n"
         "algorithm = \"argon2id\"\nm_cost = 262144\nt_cost = 3\np_cost = 4\nsalt_hex = \"" +
         std::string(64, 'b') +
         "\"\n\n[network]\ntun_name = \"tun0\"\nserver_ip = \"10.10.0.1\"\nnetmask = \"255.255.255.0\"\nmtu = 1300\n"
         "dns = [\"1.1.1.1\"]\n\n# Peers configuration\n";
}

// Sixty-four digits are the 32 bytes of a key. Upper-case digits are refused, so a seed echoed in
// another case does not pass.
bool is_lower_hex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The value of the first `key = "..."` line (verbatim, escapes kept).
std::string quoted_value(const std::string& text, const std::string& key, size_t from = 0) {
  // The leading line feed ties the match to the start of a line: "public_key" does not match
  // inside "server_public_key". It also means that a key on the very first line of the text is not
  // found.
  std::string head = "\n" + key + " = \"";
  size_t at = text.find(head, from);
  // A missing key gives an empty string, the same as an empty value, so callers compare the result
  // with something non-empty or check its form.
  if (at == std::string::npos) return "";
  at += head.size();
  // The value ends at a quote directly followed by a line feed, so escaped quotes inside it, as in
  // say \"hi\", do not cut it short. A line with a trailing comment after the value would not end
  // here.
  return text.substr(at, text.find("\"\n", at) - at);
}

// Maps each name to its content, so comparing two snapshots catches added, removed and changed
// files alike. Permissions are not part of it and need their own check.
std::map<std::string, std::string> snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : dir.entries()) {
    struct stat st;
    // Reading is limited to regular files; a directory, or an entry that stat fails on, is
    // recorded by name with a fixed marker.
    if (::stat(dir.file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[name] = dir.read(name);
    else files[name] = "(not a file)";
  }
  return files;
}

// Each case states the peer id three ways because the raw form goes into the arguments, the file
// name and the report, while the TOML and JSON texts carry escapes. The expected texts are built
// whole, so a changed space or a reordered key fails.
TEST(AddClient, ReportFilesKeysAndPayloadByteExact) {
  struct Case {
    std::string label;
    std::string before;      // server.toml
    std::vector<std::string> args;
    std::string peer_id;
    std::string toml_peer_id;  // as written between TOML quotes
    std::string json_peer_id;  // as written between JSON quotes
    std::string ip;
    std::string endpoint;
    // The public half of the seed in the starting server.toml, which the client file and the
    // payload must both carry.
    std::string server_public;
  };
  // A quoted public_port is not an error: the endpoint falls back to listen_port, 8443, whereas
  // the unquoted 443 in the case before replaces it.
  const std::string port_as_string = server_toml(kSeed1, "public_port = \"443\"\n");
  // Drops only the last line feed, so the file ends in the middle of its final comment line.
  const std::string no_final_lf = port_as_string.substr(0, port_as_string.size() - 1);
  const Case cases[] = {
      {"fresh", server_toml(), {}, "alice-laptop", "alice-laptop", "alice-laptop", "10.10.0.10",
       "vpn.example.org:8443", kKey1},
      {"public port", server_toml(kSeed1, "public_port = 443  # clients connect to this port (HAProxy fronts on it)\n"),
       {}, "bob", "bob", "bob", "10.10.0.10", "vpn.example.org:443", kKey1},
      {"no final line feed, port as string", no_final_lf, {}, "c", "c", "c", "10.10.0.10",
       "vpn.example.org:8443", kKey1},
      {"space, upper-case seed", server_toml(kSeed2Upper), {}, "lab laptop", "lab laptop", "lab laptop",
       "10.10.0.10", "vpn.example.org:8443", kKey2},
      {"quote and backslash", server_toml(), {}, "say \"hi\" \\ok", "say \\\"hi\\\" \\\\ok",
       "say \\\"hi\\\" \\\\ok", "10.10.0.10", "vpn.example.org:8443", kKey1},
      {"non-ASCII", server_toml(), {}, "caf\xC3\xA9-\xE2\x9C\x93", "caf\xC3\xA9-\xE2\x9C\x93",
       "caf\xC3\xA9-\xE2\x9C\x93", "10.10.0.10", "vpn.example.org:8443", kKey1},
      {"requested address with spaces", server_toml(), {"--ip", " 10.10.0.77 "}, "d", "d", "d", "10.10.0.77",
       "vpn.example.org:8443", kKey1},
      {"empty peer id", server_toml(), {}, "", "", "", "10.10.0.10", "vpn.example.org:8443", kKey1},
      {"empty address joined by '='", server_toml(), {"--ip="}, "e", "e", "e", "10.10.0.10", "vpn.example.org:8443",
       kKey1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // 0640 differs from the 0600 expected of the client file, so the later mode check shows that
    // the edit keeps the mode server.toml had.
    dir.write("server.toml", c.before, 0640);
    std::vector<std::string> args = {"add-client", c.peer_id};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The raw peer id is the file name's stem, so the empty id gives ".client.toml" and the quoted
    // one a name with quotes and a backslash in it.
    const std::string client_name = c.peer_id + ".client.toml";
    const std::string client = dir.read(client_name);
    // The client's seed differs from run to run, so it is taken from the output and then used to
    // build the other expected texts. The assertion on its form stops the case if the key is
    // missing, before an empty seed can reach them.
    const std::string seed = quoted_value(client, "identity_key");
    ASSERT_TRUE(is_lower_hex64(seed)) << client;
    EXPECT_EQ(client, "# Client Configuration for " + c.peer_id + "\n\n[client]\npeer_id = \"" + c.toml_peer_id +
                          "\"\nidentity_key = \"" + seed + "\"\nserver_public_key = \"" + c.server_public +
                          "\"\nserver_endpoint = \"" + c.endpoint + "\"\ntls = false\n");
    EXPECT_EQ(dir.mode(client_name), 0600);

    // Derived from the seed in the client file, so the public_key in server.toml must belong to
    // the identity the client was given.
    const std::string client_public = reference_ed25519_public_hex(seed);
    // A file without a final line feed gets one first, which keeps the blank line between the old
    // text and the new table. In the other cases nothing extra is expected.
    const std::string lf = c.before.ends_with('\n') ? "" : "\n";
    // Comparing the old text plus the new entry shows that comments, spacing and order in the
    // existing part survive the edit.
    EXPECT_EQ(dir.read("server.toml"), c.before + lf + "\n[[peers]]\npeer_id = \"" + c.toml_peer_id +
                                           "\"\npublic_key = \"" + client_public + "\"\nip_address = \"" + c.ip +
                                           "\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n");
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    // The comparison depends on order; each client name in the table sorts before "server.toml",
    // even the one starting with "say".
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{client_name, "server.toml", "server.toml.journal"}));

    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "✅ Updated server.toml: Appended peer '" + c.peer_id + "' with IP " + c.ip);
    EXPECT_EQ(lines[1], "✅ Created client config: " + client_name);
    const std::string prefix = kPayloadPrefix;
    ASSERT_TRUE(lines[2].starts_with(prefix + "H4sIAAAAAAAA_")) << lines[2];
    const std::string payload = lines[2].substr(prefix.size());
    // This is the URL-safe base64 alphabet, so '+', '/' and the '=' padding all fail here.
    EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const std::string json = decode_payload(payload);
    EXPECT_EQ(json, "{\"i\":\"" + c.json_peer_id + "\",\"k\":\"" + seed + "\",\"s\":\"" + c.server_public +
                        "\",\"e\":\"" + c.endpoint + "\",\"l\":false}");
    // Parsing turns the escapes back, so the id with quotes and a backslash must come out exactly
    // as it was passed in.
    EXPECT_EQ(nlohmann::json::parse(json)["i"], c.peer_id);
  }
}

TEST(AddClient, SamePeerIdTwiceKeepsBothEntriesAndTheSecondIdentity) {
  TempDir dir;
  dir.write("server.toml", server_toml());
  // The stale file is there to be replaced: its content must give way to the new identity, and its
  // wider mode must become 0600 rather than carry over.
  dir.write("bob.client.toml", "old, once world-readable\n", 0644);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(run_ctl({"add-client", "bob"}, {.cwd = dir.path()}).status, 0);
  const std::string text = dir.read("server.toml");
  const size_t first = text.find("\n[[peers]]\n");
  // If no entry exists, first is npos and first + 1 wraps to 0, so this search fails as well and
  // the single assertion below covers both positions.
  const size_t second = text.find("\n[[peers]]\n", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(quoted_value(text, "peer_id", first), "bob");
  EXPECT_EQ(quoted_value(text, "peer_id", second), "bob");
  EXPECT_EQ(quoted_value(text, "ip_address", first), "10.10.0.10");
  EXPECT_EQ(quoted_value(text, "ip_address", second), "10.10.0.11");
  const std::string key1 = quoted_value(text, "public_key", first);
  const std::string key2 = quoted_value(text, "public_key", second);
  EXPECT_NE(key1, key2);
  // The client file is overwritten by the second run, so its seed must match the second entry; the
  // first entry stays in server.toml with the earlier key.
  EXPECT_EQ(reference_ed25519_public_hex(quoted_value(dir.read("bob.client.toml"), "identity_key")), key2);
  EXPECT_EQ(dir.mode("bob.client.toml"), 0600);
}

TEST(AddClient, ParallelRunsLoseNoEntry) {
  TempDir dir;
  dir.write("server.toml", server_toml());
  constexpr int kRuns = 20;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates under them. The index is captured by value because the loop variable moves on.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = run_ctl({"add-client", "peer-" + std::to_string(i)}, {.cwd = dir.path()}); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;

  const std::string text = dir.read("server.toml");
  // Twenty edits in whatever order must still leave the original text untouched at the front.
  EXPECT_TRUE(text.starts_with(server_toml()));
  std::set<std::string> ids, ips;
  for (size_t at = text.find("\n[[peers]]\n"); at != std::string::npos; at = text.find("\n[[peers]]\n", at + 1)) {
    const std::string id = quoted_value(text, "peer_id", at);
    ids.insert(id);
    ips.insert(quoted_value(text, "ip_address", at));
    // Ties each entry to the client file of the same id, which would fail if two runs mixed up
    // their keys or one wrote over the other's entry.
    EXPECT_EQ(reference_ed25519_public_hex(quoted_value(dir.read(id + ".client.toml"), "identity_key")),
              quoted_value(text, "public_key", at))
        << id;
  }
  EXPECT_EQ(ids.size(), size_t{kRuns});
  std::set<std::string> want_ips;
  for (int h = 10; h < 10 + kRuns; ++h) want_ips.insert("10.10.0." + std::to_string(h));
  EXPECT_EQ(ips, want_ips);
  // The file still loads, and the next address follows the highest one.
  auto next = run_ctl({"add-client", "late"}, {.cwd = dir.path()});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(lines_of(next.out).at(0), "✅ Updated server.toml: Appended peer 'late' with IP 10.10.0.30");
  // No lock or temporary file left behind: the client files, server.toml
  // and its journal, with one line for each enrolment.
  EXPECT_EQ(dir.entries().size(), size_t{kRuns + 3});
  const RecordedJournal journal = read_recorded_journal(dir.file("server.toml.journal"));
  EXPECT_EQ(journal.problem, "");
  // One line for each of the 20 parallel runs and one for "late". The last line's hash must be
  // that of the file as it now stands.
  EXPECT_EQ(journal.lines.size(), size_t{kRuns + 1});
  EXPECT_EQ(journal.lines.back()["sha256"], sha256_of(dir.read("server.toml")));
}

// In each case the command must exit with 1, print nothing on standard output, and put the exact
// message on the first line of standard error.
TEST(AddClient, FailuresWriteNothing) {
  struct Case {
    std::string label;
    std::optional<std::string> server;  // std::nullopt: no server.toml
    std::vector<std::string> args;
    std::string message;
  };
  const std::string key_line = "identity_key = \"" + kSeed1 + "\"\n";
  // The smallest configuration the address and peer id cases build on; with no [network] section,
  // the pool in the messages is still 10.10.0.
  const std::string base = "[server]\n" + key_line + "public_addr = \"gw\"\nlisten_port = 8443\n";
  const Case cases[] = {
      {"missing file", std::nullopt, {"add-client", "a"}, "Failed to read server.toml"},
      {"not TOML", "[server\n", {"add-client", "a"}, "Failed to parse config"},
      {"empty", "", {"add-client", "a"}, "Missing [server] section"},
      {"server not a table", "server = 5\n", {"add-client", "a"}, "Invalid [server] section"},
      {"no public_addr", "[server]\n" + key_line + "listen_port = 1\n", {"add-client", "a"}, "Missing public_addr"},
      {"port as string", "[server]\n" + key_line + "public_addr = \"gw\"\nlisten_port = \"8443\"\n",
       {"add-client", "a"}, "Invalid listen_port format"},
      {"odd hex", "[server]\nidentity_key = \"abc\"\npublic_addr = \"gw\"\nlisten_port = 1\n", {"add-client", "a"},
       "Invalid identity_key hex"},
      {"short key", "[server]\nidentity_key = \"abcd\"\npublic_addr = \"gw\"\nlisten_port = 1\n",
       {"add-client", "a"}, "Invalid identity key length"},
      {"bad server_ip", base + "[network]\nserver_ip = \"10.10.0.1/24\"\n", {"add-client", "a"},
       "Invalid server_ip in [network]"},
      {"pool exhausted", base + "[[peers]]\nip_address = \"10.10.0.254\"\n", {"add-client", "a"},
       "IP pool exhausted (10.10.0.10-254)"},
      {"pool exhausted, address requested", base + "[[peers]]\nip_address = \"10.10.0.255\"\n",
       {"add-client", "a", "--ip", "10.10.0.20"}, "IP pool exhausted (10.10.0.10-254)"},
      {"invalid address", base, {"add-client", "a", "--ip", " 10.10.0.300 "}, "Invalid IP address format: 10.10.0.300"},
      {"three groups", base, {"add-client", "a", "--ip", "10.10.0"}, "Invalid IP address format: 10.10.0"},
      {"slash in peer id", base, {"add-client", "../a"}, "Peer ID must not contain '/'"},
      {"control character in peer id", base, {"add-client", "a\nb"}, "Peer ID must not contain control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // An absent optional leaves no file at all, while an empty string writes an empty one; the two
    // lead to different messages.
    if (c.server) dir.write("server.toml", *c.server);
    // Has the name that peer id "a" would write to, so a run that creates the client file before
    // finding its error would be caught by the changed content or mode.
    dir.write("a.client.toml", "kept\n", 0644);
    const auto before = snapshot(dir);
    auto r = run_ctl(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines_of(r.err).at(0), "Error: " + c.message) << r.err;
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(dir.mode("a.client.toml"), 0644);
  }
}

TEST(AddClient, FollowUpsRunAfterTheReportInOrder) {
  TempDir dir;
  dir.write("server.toml", server_toml());
  // Replies are handed out in order of arrival: the first request gets the 500 and the second the
  // 200.
  HttpServer server({CannedReply{500, "Internal Server Error", {}, "busy"}, CannedReply{200, "OK", {}, ""}});
  // The options name sync first, yet the reload is expected first, so the order of the follow-ups
  // does not come from the command line. The 500 on the reload neither stops the sync nor changes
  // the exit status.
  auto r = run_ctl({"add-client", "alice", "--sync", "--reload", "--control-url", server.url()}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  // Three report lines, then two for each follow-up: the announcement and its outcome.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("✅ Updated server.toml: Appended peer 'alice' with IP 10.10.0.10"));
  EXPECT_TRUE(lines[2].starts_with("✅ QR Export Payload: "));
  EXPECT_EQ(lines[3], "🔄 Requesting server reload...");
  EXPECT_EQ(lines[4], "⚠️ Server reload returned status: 500 Internal Server Error");
  EXPECT_EQ(lines[5], "🔄 Syncing config to server...");
  EXPECT_EQ(lines[6], "✅ Server synced");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/reload");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/sync");
  // The body equals the file after the edit, so the sync sends the configuration with the new peer
  // already in it.
  EXPECT_EQ(requests[1].body, dir.read("server.toml"));
  EXPECT_NE(requests[1].body.find("peer_id = \"alice\""), std::string::npos);
}

TEST(AddClient, UnreachableServerStillSucceedsAndFailedEnrolmentSendsNothing) {
  TempDir dir;
  dir.write("server.toml", server_toml());
  // Nothing listens on this port, so the connection itself fails. The enrolment is already done by
  // then, and the exit status stays 0.
  auto r = run_ctl({"add-client", "a", "--reload", "--control-url", "http://127.0.0.1:" + std::to_string(unused_port())},
                   {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[3], "🔄 Requesting server reload...");
  EXPECT_TRUE(lines[4].starts_with("❌ Failed to contact server for reload: ")) << lines[4];

  HttpServer server;
  // The address "nope" fails the enrolment, and both follow-ups are requested so that a request of
  // either kind would show up at the server.
  auto failed = run_ctl({"add-client", "b", "--ip", "nope", "--reload", "--sync", "--control-url", server.url()},
                        {.cwd = dir.path()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(server.requests().empty());
}

// A file that loads with a peers value that is not a table array cannot
// take a [[peers]] table: the edit reads back as broken and nothing is
// written.
TEST(AddClient, AnEditThatDoesNotReadBackIsNotWritten) {
  // Each of these is valid TOML, but a peers key already set to an inline array, even an empty one
  // or one holding tables, cannot be extended by a [[peers]] header.
  for (const std::string peers : {"peers = [5]\n", "peers = []\n", "peers = [{ peer_id = \"a\" }]\n"}) {
    SCOPED_TRACE(peers);
    TempDir dir;
    // The line goes in front because a bare key belongs to the table above it: at the end of the
    // file it would be network.peers and would not clash.
    const std::string before = peers + server_toml();
    dir.write("server.toml", before);
    RunResult r = run_ctl({"add-client", "x"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).at(0), "Error: Editing server.toml failed; nothing was written") << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("server.toml"), before);
    // Beyond the unchanged text, neither a client file nor a journal may appear.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
  }
}

}  // namespace
}  // namespace corvane::testing
