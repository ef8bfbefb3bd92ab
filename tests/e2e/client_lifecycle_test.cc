// remove-client and rekey-client: the entry taken out, or its key replaced,
// byte for byte in hand-written files; the client file deleted, kept or
// rewritten; selection by --ip (for disable-client and enable-client too);
// errors that change nothing and send nothing; the follow-ups; concurrent
// removals and enrolments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/follow_ups.h"
#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_edits.h"

namespace corvane::testing {
namespace {

// Sixty-four hex digits, the written length of a 32-byte key. Entries in one file get different
// keys, so a key names one entry and an edit of the wrong one shows.
const std::string kKeyA = std::string(64, 'a');
const std::string kKeyB = std::string(64, 'b');

// Client files written for this server carry kKey1 and the endpoint vpn.example.org:8443;
// client_seed has both built in, so the two must change together.
const std::string& kServer = kCommentedServer;

// Replaces the first occurrence only. When the text is missing it records a failure and hands the
// input back unchanged, so the caller's own comparison still runs and prints its difference.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The seed in a client file written for this server, after checking that
// every other byte is what add-client writes.
std::string client_seed(const TempDir& dir, const std::string& id) {
  // The id is put into the expected text as it is, without TOML escaping, so this helper suits
  // only plain ids such as "a" or "new-3".
  const std::string text = dir.read(id + ".client.toml");
  const std::string prefix = "# Client Configuration for " + id + "\n\n[client]\npeer_id = \"" + id +
                             "\"\nidentity_key = \"";
  const std::string suffix = "\"\nserver_public_key = \"" + kKey1 +
                             "\"\nserver_endpoint = \"vpn.example.org:8443\"\ntls = false\n";
  EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
  // The start and end checks do not say how much lies between them, so the length is tested
  // separately. Returning early also keeps substr from being called past the end of a file shorter
  // than the prefix, which would throw.
  if (text.size() != prefix.size() + 64 + suffix.size()) return "";
  return text.substr(prefix.size(), 64);
}

// A hand-written file: `target` is the entry acted on (with the empty line
// before it, when it has one), between `head` and `tail`.
struct HandWritten {
  std::string label;
  std::string head;
  // These are exactly the bytes remove-client has to drop, so head + tail is the complete file
  // expected after a removal, and head + target + tail the file before it.
  std::string target;
  std::string tail;
  // The ID as given on the command line, which need not single out an entry: one case has two
  // entries with the same ID and depends on ip.
  std::string peer_id;
  std::string ip;         // --ip, when not empty
  std::string address;    // the entry's address
  std::string key;        // its public key as written
};

std::vector<HandWritten> hand_written_files() {
  // Comments inside the table belong to the entry and go with it, including the one in the middle
  // of the array. The blank line before "# routes below" does not end the entry either.
  const std::string commented =
      "\n[[peers]]\n# the laptop\npeer_id = \"a\"  # inline\npublic_key = \"" + kKeyA +
      "\"\n\n# routes below\nip_address = \"10.10.0.10\"\nallowed_routes = [\n  \"0.0.0.0/0\", # all\n]\nenabled = true\n";
  // A comment that follows the last key directly, with no blank line before it, already belongs to
  // what comes next and has to stay.
  const std::string between = "# between entries\n\n";
  // Each case moves a boundary that a text edit could get wrong: neighbours on both sides, an
  // entry ending at the end of the file without a line feed, single-quoted values with peer_id
  // last. In the --ip case both entries are called "a", and the spaces around the address on the
  // command line must be ignored, as the report shows it without them.
  std::vector<HandWritten> cases = {
      {"comments inside and between entries", kServer, commented, between + entry("b", kKeyB, "10.10.0.11"), "a", "",
       "10.10.0.10", kKeyA},
      {"the middle one of three", kServer + entry("b", kKeyB, "10.10.0.11"), entry("a", kKeyA, "10.10.0.12"),
       "# kept\n" + entry("c", std::string(64, 'c'), "10.10.0.13"), "a", "", "10.10.0.12", kKeyA},
      {"last, without a final line feed", kServer + entry("b", kKeyB, "10.10.0.11"),
       "\n[[peers]]\npeer_id = \"a\"\npublic_key = \"" + kKeyA + "\"\nip_address = \"10.10.0.12\"\nenabled = true", "",
       "a", "", "10.10.0.12", kKeyA},
      {"other key order, literal string, no empty line before",
       kServer + entry("b", kKeyB, "10.10.0.11") + "# next\n",
       "[[peers]]\nenabled = false\nip_address = '10.10.0.20'\npublic_key = '" + kKeyA + "'\npeer_id = 'a'\n",
       entry("c", std::string(64, 'c'), "10.10.0.21"), "a", "", "10.10.0.20", kKeyA},
      {"chosen by --ip among two", kServer + entry("a", kKeyB, "10.10.0.10"), entry("a", kKeyA, "10.10.0.11"),
       entry("b", std::string(64, 'c'), "10.10.0.12"), "a", " 10.10.0.11 ", "10.10.0.11", kKeyA},
  };
  // A copy, since push_back below may move the vector's elements. The three parts are converted
  // one by one so that the boundaries between them stay known; the key has no line ending in it,
  // so replacing it works as before.
  HandWritten windows = cases[0];
  windows.label = "CRLF line endings";
  windows.head = crlf(windows.head);
  windows.target = crlf(windows.target);
  windows.tail = crlf(windows.tail);
  cases.push_back(windows);
  return cases;
}

// Leaves the option out for an empty address instead of passing an empty value. The value goes in
// as a word of its own, so spaces around it reach the program.
std::vector<std::string> with_ip(std::vector<std::string> args, const std::string& ip) {
  if (!ip.empty()) {
    args.push_back("--ip");
    args.push_back(ip);
  }
  return args;
}

TEST(RemoveClient, TakesOutExactlyTheEntryAndNothingElse) {
  for (const HandWritten& c : hand_written_files()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Mode 0640 has to come back after the edit, which catches a rewrite that gives the file
    // permissions of its own.
    dir.write("server.toml", c.head + c.target + c.tail, 0640);
    auto r = ctl(dir, with_ip({"remove-client", c.peer_id}, c.ip));
    ASSERT_EQ(r.status, 0) << r.err;
    // There is no client file in this directory. Comparing the whole output shows that its absence
    // adds no line to the report.
    EXPECT_EQ(r.out, "✅ Removed peer '" + c.peer_id + "' (IP " + c.address + ") from server.toml\n");
    EXPECT_EQ(dir.read("server.toml"), c.head + c.tail);
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    // Still a file enrolment loads and appends to.
    ASSERT_EQ(ctl(dir, {"add-client", "z"}).status, 0);
    // Only the beginning can be compared, because the appended entry holds a freshly generated
    // key.
    EXPECT_TRUE(dir.read("server.toml").starts_with(c.head + c.tail));
  }
}

TEST(RekeyClient, ChangesOnlyTheKeyAndRewritesTheClientFile) {
  for (const HandWritten& c : hand_written_files()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", c.head + c.target + c.tail, 0640);
    // Neither the content nor the mode may survive: rekey-client replaces the file whatever it
    // held, unlike remove-client, which compares keys first, and the mode has to tighten from 0644
    // to 0600.
    dir.write(c.peer_id + ".client.toml", "stale", 0644);
    auto r = ctl(dir, with_ip({"rekey-client", c.peer_id}, c.ip));
    ASSERT_EQ(r.status, 0) << r.err;
    // The new key is random, so the expected server.toml is built backwards: take the seed from
    // the client file, derive its public key with the reference implementation, and put that in
    // place of the old key. This also proves that the two files belong together.
    const std::string seed = client_seed(dir, c.peer_id);
    const std::string key = reference_ed25519_public_hex(seed);
    // Without a full key the expected text below would be built wrongly, and the mismatch would
    // point at server.toml instead of at the seed.
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(dir.read("server.toml"), c.head + replace_once(c.target, c.key, key) + c.tail);
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    EXPECT_EQ(dir.mode(c.peer_id + ".client.toml"), 0600);
    // Run after the rekey and on the file it wrote, so the payload printed at the end of the rekey
    // report must be the one this client file exports.
    const auto shown = ctl(dir, {"show-client", c.peer_id});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(r.out, "✅ Updated server.toml: New key for peer '" + c.peer_id + "' with IP " + c.address +
                         "\n✅ Created client config: " + c.peer_id + ".client.toml\n" + shown.out);
    // The exact listing also shows that the staged file ".PEER.rekey.toml" is gone once a rekey
    // completes.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{c.peer_id + ".client.toml", "server.toml", "server.toml.journal"}));
  }
}

// The client file goes with the entry only when it holds the entry's key.
TEST(RemoveClient, DeletesOnlyTheClientFileOfTheRemovedEntry) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "a"}).status, 0);
  ASSERT_EQ(ctl(dir, {"add-client", "a"}).status, 0);  // a.client.toml now holds the second entry's key
  const std::string client = dir.read("a.client.toml");

  // The address is needed here because two entries are called "a". Taking the entry out counts as
  // success even though its client file is kept, so the status is 0 and the warning is on standard
  // output.
  auto r = ctl(dir, {"remove-client", "a", "--ip", "10.10.0.10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"✅ Removed peer 'a' (IP 10.10.0.10) from server.toml",
                                                       "⚠️ Kept client config a.client.toml: it holds another key "
                                                       "than peer 'a' had"}));
  EXPECT_EQ(dir.read("a.client.toml"), client);

  // One entry is left, so the ID alone is enough, and this time the client file holds its key and
  // is deleted.
  r = ctl(dir, {"remove-client", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"✅ Removed peer 'a' (IP 10.10.0.11) from server.toml",
                                                       "✅ Deleted client config: a.client.toml"}));
  // Two enrolments followed by two removals give back the original bytes, so nothing an enrolment
  // adds around its entry, such as a blank line, may stay behind.
  EXPECT_EQ(dir.read("server.toml"), kServer);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
}

// A link or a directory at PEER_ID.client.toml: rekey-client writes
// nothing, remove-client takes the entry out and leaves it, with a warning.
TEST(ClientLifecycle, AClientFileThatIsNotARegularFileIsLeftAlone) {
  const std::string text = kServer + entry("a", kKeyA, "10.10.0.10");
  struct Case {
    std::string label;
    bool link;
    // What follows "Failed to read a.client.toml: " in the warning. The link is refused for being
    // a link, while the directory gives the system's own error.
    std::string reason;
  };
  const Case cases[] = {{"a symbolic link", true, "it is a symbolic link, not a regular file"},
                        {"a directory", false, "Is a directory (os error 21)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", text);
    // The target of the link. Its content and its presence at the end show that the link was
    // neither written through nor used to delete what it points to.
    dir.write("elsewhere", "kept");
    if (c.link) {
      ASSERT_EQ(::symlink("elsewhere", dir.file("a.client.toml").c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(dir.file("a.client.toml").c_str(), 0700), 0);
    }
    // The refusal has to come before server.toml is edited. Otherwise the server would hold a new
    // key whose seed had been stored nowhere, locking the client out.
    auto r = ctl(dir, {"rekey-client", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("server.toml"), text);

    // Runs in the same directory, so it relies on the failed rekey having left the entry in place.
    r = ctl(dir, {"remove-client", "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"✅ Removed peer 'a' (IP 10.10.0.10) from server.toml",
                                                         "⚠️ Kept client config a.client.toml: Failed to read "
                                                         "a.client.toml: " + c.reason}));
    EXPECT_EQ(dir.read("server.toml"), kServer);
    EXPECT_EQ(dir.read("elsewhere"), "kept");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.client.toml", "elsewhere", "server.toml", "server.toml.journal"}));
  }
}

// disable-client and enable-client act on the one entry --ip names.
TEST(ClientToggle, ChoosesTheEntryByIp) {
  // The neighbours are set so that a wrong choice shows: disabling the first "a" would turn its
  // true into false, and enabling "b" would turn its false into true.
  const std::string head = kServer + entry("a", kKeyA, "10.10.0.10", true);
  const std::string tail = entry("b", kKeyB, "10.10.0.12", false);
  struct Case {
    std::string command;
    std::string ip;
    bool second_before;
    bool second_after;
  };
  // The last case disables an entry that is already disabled, which must succeed and leave the
  // file as it was.
  const Case cases[] = {{"disable-client", "10.10.0.11", true, false},
                        {"enable-client", "10.10.0.11", false, true},
                        {"disable-client", "10.10.0.11", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    dir.write("server.toml", head + entry("a", kKeyB, "10.10.0.11", c.second_before) + tail);
    auto r = ctl(dir, {c.command, "a", "--ip", c.ip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("server.toml"), head + entry("a", kKeyB, "10.10.0.11", c.second_after) + tail);
  }
}

TEST(ClientLifecycle, NoOrSeveralMatchingEntriesChangeNothingAndSendNothing) {
  const std::string two = kServer + entry("a", kKeyA, "10.10.0.10") + entry("b", kKeyB, "10.10.0.11") +
                          entry("a", std::string(64, 'c'), "10.10.0.20");
  struct Case {
    std::vector<std::string> args;
    std::string report;  // first line on standard error
  };
  const std::string several = "Error: 2 peers have the ID 'a' in server.toml (IP 10.10.0.10, 10.10.0.20); choose one "
                              "with --ip";
  const Case cases[] = {
      {{"remove-client", "a"}, several},
      {{"rekey-client", "a"}, several},
      {{"disable-client", "a"}, several},
      {{"enable-client", "a"}, several},
      {{"remove-client", "x"}, "Error: No peer with ID 'x' in server.toml"},
      {{"rekey-client", "x"}, "Error: No peer with ID 'x' in server.toml"},
      {{"remove-client", "b", "--ip", "10.10.0.10"}, "Error: No peer with ID 'b' and IP 10.10.0.10 in server.toml"},
      {{"rekey-client", "a", "--ip", "10.10.0.11"}, "Error: No peer with ID 'a' and IP 10.10.0.11 in server.toml"},
      {{"disable-client", "a", "--ip", "10.10.0.30"}, "Error: No peer with ID 'a' and IP 10.10.0.30 in server.toml"},
      {{"enable-client", "b", "--ip", "10.10.0.20"}, "Error: No peer with ID 'b' and IP 10.10.0.20 in server.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    dir.write("server.toml", two);
    dir.write("a.client.toml", "kept");
    // There is a client file for "x" but no entry, so a removal that went by the file name alone
    // would delete it.
    dir.write("x.client.toml", "kept");
    HttpServer server;
    std::vector<std::string> args = c.args;
    // The follow-ups are requested on purpose, to show that a failed edit stops them.
    // --control-url has to come last, as the server's address pushed next is its value.
    for (const char* more : {"--reload", "--sync", "--control-url"}) args.push_back(more);
    args.push_back(server.url());
    auto r = ctl(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // at() throws on an empty list, so a run that prints nothing fails the test instead of reading
    // past the end.
    EXPECT_EQ(lines_of(r.err).at(0), c.report) << r.err;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(dir.read("server.toml"), two);
    EXPECT_EQ(dir.read("a.client.toml"), "kept");
    EXPECT_EQ(dir.read("x.client.toml"), "kept");
    // No server.toml.journal in the listing: a command that changes nothing leaves no journal
    // behind either.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.client.toml", "server.toml", "x.client.toml"}));
  }
}

// Ids and addresses from server.toml, a client file or the command line
// reach the terminal with their controls escaped, whichever command and
// whichever outcome prints them.
TEST(ClientLifecycle, ControlsInIdsAndAddressesReachTheTerminalEscaped) {
  // U+0085, U+202E and U+2067: an id a client file can be named after; with
  // an ESC, one only disable-client and enable-client act on.
  const std::string named = "x\xC2\x85\xE2\x80\xAE\xE2\x81\xA7";
  const std::string named_shown = "x\\u0085\\u202E\\u2067";
  const std::string id = named + "\x1b[31m";
  // TOML does not allow a raw ESC in a string, so the file spells it as an escape, while the other
  // three may stand as they are. The file uses a lower-case "b" and the output an upper-case one,
  // so the program must print the decoded ID again and not copy the file's spelling.
  const std::string in_toml = named + "\\u001b[31m";
  const std::string shown = named_shown + "\\u001B[31m";
  // No longer a valid address with that character at its end, yet entries already in the file are
  // still listed, rekeyed and removed with it.
  const std::string address = "10.10.0.10\xE2\x80\xAE";
  const std::string one = kServer + entry(named, kKeyA, address);
  const std::string with_id = kServer + entry(in_toml, kKeyA, address);
  const std::string twice = with_id + entry(in_toml, kKeyB, "10.10.0.11");
  struct Case {
    std::vector<std::string> args;
    std::string toml;
    std::string client_file;  // the peer's, when not empty
    int status;
    std::vector<std::string> lines;  // first lines on standard output, or on standard error when it fails
  };
  // Covers success, warnings and errors, since each prints IDs or addresses on its own path. The
  // last three are entries the program declines to edit. In the final one the inline peers array
  // stands before the server text because a top-level TOML key has to precede the first table
  // header.
  const Case cases[] = {
      {{"add-client", named}, kServer, "", 0,
       {"✅ Updated server.toml: Appended peer '" + named_shown + "' with IP 10.10.0.10",
        "✅ Created client config: " + named_shown + ".client.toml"}},
      {{"add-client", named, "--if-missing"}, one, "[client]\n", 0,
       {"✅ Peer '" + named_shown + "' is already enrolled with IP 10.10.0.10\\u202E",
        "⚠️ Missing peer_id in " + named_shown + ".client.toml"}},
      {{"add-client", named, "--ip", "10.10.0.5\xE2\x81\xA9"}, kServer, "", 1,
       {"Error: Invalid IP address format: 10.10.0.5\\u2069"}},
      {{"rekey-client", named}, one, "", 0,
       {"✅ Updated server.toml: New key for peer '" + named_shown + "' with IP 10.10.0.10\\u202E",
        "✅ Created client config: " + named_shown + ".client.toml"}},
      {{"remove-client", named}, one, "[client]\n", 0,
       {"✅ Removed peer '" + named_shown + "' (IP 10.10.0.10\\u202E) from server.toml",
        "⚠️ Kept client config " + named_shown + ".client.toml: Missing peer_id in " + named_shown + ".client.toml"}},
      {{"show-client", named}, one, "", 1, {"Error: Failed to read " + named_shown + ".client.toml"}},
      {{"disable-client", id}, with_id, "", 0, {"✅ Disabled peer '" + shown + "' in server.toml"}},
      {{"enable-client", id}, with_id, "", 0, {"✅ Peer '" + shown + "' is already enabled in server.toml"}},
      {{"disable-client", "x\x1b[31m"}, kServer, "", 1, {"Error: No peer with ID 'x\\u001B[31m' in server.toml"}},
      {{"enable-client", "x\xE2\x80\xAE"}, kServer, "", 1, {"Error: No peer with ID 'x\\u202E' in server.toml"}},
      {{"disable-client", id, "--ip", "10.10.0.10\xE2\x81\xA7"}, with_id, "", 1,
       {"Error: No peer with ID '" + shown + "' and IP 10.10.0.10\\u2067 in server.toml"}},
      {{"disable-client", id}, twice, "", 1,
       {"Error: 2 peers have the ID '" + shown + "' in server.toml (IP 10.10.0.10\\u202E, 10.10.0.11); choose one with --ip"}},
      {{"remove-client", named}, one + entry(named, kKeyB, "10.10.0.11"), "", 1,
       {"Error: 2 peers have the ID '" + named_shown +
        "' in server.toml (IP 10.10.0.10\\u202E, 10.10.0.11); choose one with --ip"}},
      {{"enable-client", id}, kServer + "\n[[peers]]\npeer_id = \"" + in_toml + "\"\nenabled = \"yes\"\n", "", 1,
       {"Error: Cannot set enabled of peer '" + shown +
        "' in server.toml: its enabled value is not true or false; edit the file by hand"}},
      {{"rekey-client", named}, kServer + "\n[[peers]]\npeer_id = \"" + named + "\"\n", "", 1,
       {"Error: Cannot rekey peer '" + named_shown +
        "' in server.toml: it has no public_key string; edit the file by hand"}},
      {{"remove-client", named}, "peers = [{ peer_id = \"" + named + "\" }]\n" + kServer, "", 1,
       {"Error: Cannot remove peer '" + named_shown +
        "' from server.toml: it is not a [[peers]] table of its own; edit the file by hand"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.lines[0]);
    TempDir dir;
    dir.write("server.toml", c.toml);
    // The file name holds the raw characters; only what is printed is escaped.
    if (!c.client_file.empty()) dir.write(named + ".client.toml", c.client_file);
    auto r = ctl(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = lines_of(c.status == 0 ? r.out : r.err);
    // Makes sure there are enough lines before the next check builds a range from them, which
    // would otherwise run past the end.
    ASSERT_GE(lines.size(), c.lines.size()) << r.out << r.err;
    // Only the first lines are compared, because a successful add-client or rekey-client goes on
    // to print a payload that differs from run to run.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.lines.size())), c.lines);
    // Searches both streams in full, so lines after the compared ones may not leak a control
    // character either. The list holds the five that occur in the cases above.
    for (const char* raw : {"\x1b", "\xC2\x85", "\xE2\x80\xAE", "\xE2\x81\xA7", "\xE2\x81\xA9"})
      EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << r.out << r.err;
  }
}

TEST(ClientLifecycle, ReloadThenSyncOfTheEditedFile) {
  struct Case {
    std::string command;
    // How many lines the command prints about its own work before the follow-ups start: removal
    // and deleted file for remove-client; new key, client file and payload for rekey-client.
    size_t report_lines;
  };
  for (const Case& c : {Case{"remove-client", 2}, Case{"rekey-client", 3}}) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "a"}).status, 0);
    // The reload is answered with a failure and the sync with success. The sync must still be
    // sent, and the command still ends with status 0, because the edit itself was done.
    HttpServer server(reload_fails_sync_succeeds());
    // The options are given as --sync, then --reload, while the requests are expected the other
    // way round: the order on the command line does not decide the order of the work.
    auto r = ctl(dir, {c.command, "a", "--sync", "--reload", "--control-url", server.url()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    // Has to stop the test on a mismatch, as the next line builds a range starting at
    // report_lines. The 4 are the lines of the two follow-ups.
    ASSERT_EQ(lines.size(), c.report_lines + 4) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + c.report_lines, lines.end()), kReloadFailedThenSyncedLines);
    expect_reload_then_sync(server, dir.read("server.toml"));
  }
}

// A rekey killed between its writes leaves the new client file staged as
// ".PEER.rekey.toml": once server.toml holds its key the next writer, any
// writer, puts it in place; else it deletes it.
TEST(ClientLifecycle, EveryWriterSettlesAnInterruptedRekey) {
  // A complete rekey is run here once to get real texts from before and after it. The interrupted
  // states below are then put together from these pieces, without having to kill a process at the
  // right moment.
  TempDir source;
  source.write("server.toml", kServer);
  ASSERT_EQ(ctl(source, {"add-client", "a"}).status, 0);
  ASSERT_EQ(ctl(source, {"add-client", "c"}).status, 0);
  const std::string old_server = source.read("server.toml");
  const std::string old_client = source.read("a.client.toml");
  const std::string other_client = source.read("c.client.toml");
  ASSERT_EQ(ctl(source, {"rekey-client", "a"}).status, 0);
  const std::string new_server = source.read("server.toml");
  const std::string new_client = source.read("a.client.toml");
  // With equal texts the two states below would be the same and the test would prove nothing.
  ASSERT_NE(old_server, new_server);

  // None of these rewrites or removes the client file of "a" for its own purposes, so a change to
  // that file can only come from settling the old rekey.
  const std::vector<std::vector<std::string>> writers = {
      {"add-client", "b"}, {"disable-client", "a"}, {"enable-client", "c"}, {"remove-client", "c"}, {"rekey-client", "c"}};
  for (const auto& writer : writers) {
    // Tells whether the interrupted rekey got as far as server.toml. If it did, the old client
    // file is useless and the staged one must replace it; if not, the old one is still valid and
    // the staged one must go.
    for (bool reached : {false, true}) {
      SCOPED_TRACE(writer[0] + (reached ? ", server.toml has the new key" : ", server.toml has the old key"));
      TempDir dir;
      dir.write("server.toml", reached ? new_server : old_server);
      dir.write("a.client.toml", old_client, 0600);
      dir.write("c.client.toml", other_client, 0600);
      dir.write(".a.rekey.toml", new_client, 0600);
      auto r = ctl(dir, writer);
      // Settling is extra work on the side: the writer's own command has to succeed as well.
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(dir.exists(".a.rekey.toml"));
      EXPECT_EQ(dir.read("a.client.toml"), reached ? new_client : old_client);
      EXPECT_EQ(dir.mode("a.client.toml"), 0600);
    }
  }
  // Reading is not writing: show-client leaves it for the next writer.
  TempDir dir;
  // The same state as after a rekey that reached server.toml, the one in which a writer would move
  // the staged file into place.
  dir.write("server.toml", new_server);
  dir.write("a.client.toml", old_client, 0600);
  dir.write(".a.rekey.toml", new_client, 0600);
  ASSERT_EQ(ctl(dir, {"show-client", "a"}).status, 0);
  EXPECT_TRUE(dir.exists(".a.rekey.toml"));
}

// Only a regular file named like a staged rekey is one: a directory there
// stops no writer, and a link there is neither deleted, moved nor followed.
TEST(ClientLifecycle, AStagedRekeyNameThatIsNotARegularFileIsLeftAlone) {
  // The list runs in order in one directory: "c" is enrolled first, rekeyed later and removed
  // last. "b" is only switched off and on, so its client file should stay as it is throughout.
  const std::vector<std::vector<std::string>> writers = {
      {"add-client", "c"}, {"disable-client", "b"}, {"enable-client", "b"}, {"rekey-client", "c"}, {"remove-client", "c"}};
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a directory");
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "b"}).status, 0);
    const std::string client = dir.read("b.client.toml");
    // A copy of the valid client file, so its key matches server.toml. A program that followed the
    // link would take it for a finished rekey and put it in place; with other content it might be
    // passed over for the wrong reason.
    dir.write("elsewhere", client);
    const std::string staged = dir.file(".b.rekey.toml");
    ASSERT_EQ(link ? ::symlink("elsewhere", staged.c_str()) : ::mkdir(staged.c_str(), 0700), 0);
    for (const auto& writer : writers) {
      SCOPED_TRACE(writer[0]);
      auto r = ctl(dir, writer);
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat st;
      // lstat looks at the link itself. stat would follow it and report the regular file behind
      // it.
      ASSERT_EQ(::lstat(staged.c_str(), &st), 0);
      EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
      EXPECT_EQ(dir.read("elsewhere"), client);
      // Moving the staged link over the client file would leave a link under this name, which
      // reading the content alone would not reveal.
      ASSERT_EQ(::lstat(dir.file("b.client.toml").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
  }
}

// Removals and enrolments at the same time queue on the lock: every
// enrolment stays, every removal holds.
TEST(ClientLifecycle, ConcurrentRemovalsAndEnrolmentsLoseNothing) {
  TempDir dir;
  dir.write("server.toml", kServer);
  constexpr int kEach = 6;
  // Enrolled one after the other, so the removals below have their entries in place whichever
  // thread starts first.
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(ctl(dir, {"add-client", "old-" + std::to_string(i)}).status, 0);

  // Sized in advance so that each thread writes to a slot of its own and the vector never grows
  // while they run: for i = 2 the removal uses slot 4 and the enrolment slot 5. No lock is needed
  // in the test itself.
  std::vector<RunResult> results(2 * kEach);
  std::vector<std::thread> runs;
  for (int i = 0; i < kEach; ++i) {
    // i is captured by value, because the loop changes it while the thread may not have read it
    // yet.
    runs.emplace_back([&, i] { results[2 * i] = ctl(dir, {"remove-client", "old-" + std::to_string(i)}); });
    runs.emplace_back([&, i] { results[2 * i + 1] = ctl(dir, {"add-client", "new-" + std::to_string(i)}); });
  }
  for (auto& t : runs) t.join();
  // Checked after the joins, when the results are complete and belong to this thread alone.
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r.err;

  const std::string text = dir.read("server.toml");
  // The server section is compared byte for byte, so none of the twelve rewrites may have
  // disturbed it.
  ASSERT_TRUE(text.starts_with(kServer));
  std::set<std::string> ids, addresses;
  // Steps from entry to entry by searching for the peer_id key. The key and the address are then
  // looked up from that position onward, which works because add-client writes peer_id before
  // them.
  for (size_t at = text.find("peer_id = \""); at != std::string::npos; at = text.find("peer_id = \"", at + 1)) {
    // 11 is the length of the text peer_id = " with its opening quote, so begin is the first
    // character of the ID.
    const size_t begin = at + 11;
    const std::string id = text.substr(begin, text.find('"', begin) - begin);
    ids.insert(id);
    // Each remaining entry has its client file, holding its key.
    const size_t key_at = text.find("public_key = \"", at) + 14;
    // client_seed also checks the remaining text of the client file, so a file mixed from two
    // enrolments would be noticed as well.
    EXPECT_EQ(reference_ed25519_public_hex(client_seed(dir, id)), text.substr(key_at, 64)) << id;
    // 14 is the length of ip_address = " including the quote; the address runs up to the next
    // quote.
    const size_t ip_at = text.find("ip_address = \"", at) + 14;
    addresses.insert(text.substr(ip_at, text.find('"', ip_at) - ip_at));
  }
  std::set<std::string> expected;
  for (int i = 0; i < kEach; ++i) expected.insert("new-" + std::to_string(i));
  // Equality works both ways: a lost enrolment would be missing from the set, and a removal undone
  // by a later writer would leave an "old-" ID in it.
  EXPECT_EQ(ids, expected);
  // Six distinct addresses for six clients. Two enrolments working from the same earlier state of
  // the file would have picked the same one, and the set would be smaller.
  EXPECT_EQ(addresses.size(), static_cast<size_t>(kEach));
  for (int i = 0; i < kEach; ++i) EXPECT_FALSE(dir.exists("old-" + std::to_string(i) + ".client.toml"));
}

}  // namespace
}  // namespace corvane::testing
