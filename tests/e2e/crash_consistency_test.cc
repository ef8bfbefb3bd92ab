// add-client killed with SIGKILL at random moments of a loop of enrolments:
// after every kill server.toml holds the old text or the old text with the
// whole new entry, no entry is without its whole client file, the
// next enrolment is neither refused nor blocked by a lock, and no temporary
// file is left to pile up. The same for remove-client, rekey-client and
// rename-client: the old or the new server.toml, and once the next writer
// has run, every entry of those peers and its client file hold the same key.
// And refresh-clients: every client file its old or its new text, and one
// more run completes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/background_runs.h"
#include "tests/support/bind_mount.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/reference_ed25519.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A file as bootstrap lays it out, edited by hand at the end.
std::string fixture() {
  return "# Corvane Server Configuration\n\n[server]\nlisten_addr = \"0.0.0.0\"\nlisten_port = 8443\n"
         "public_addr = \"vpn.example.org\"\nkeepalive_interval = 30\n"
         "# Identity Key (Private) - Keep this secret!\nidentity_key = \"" +
         kSeed1 + "\"\n# Legacy X25519 Key (optional)\nprivate_key = \"" + std::string(64, 'a') +
         "\"\n\n[kdf]\nversion = 2\nalgorithm = \"argon2id\"\nm_cost = 262144\nt_cost = 3\np_cost = 4\n"
         "salt_hex = \"" + std::string(64, 'b') +
         "\"\n\n[network]\nserver_ip = \"10.10.0.1\"\n\n# Peers configuration\n# kept by hand: no final line feed";
}

bool is_lower_hex(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The public key of the whole entry that `added` must be: the entry text of
// one enrolment of `peer_id`, begun by the line feed a text without a final
// one gets. "" when it is anything else.
std::string entry_key(const std::string& added, const std::string& peer_id, bool needs_line_feed) {
  const std::string head = std::string(needs_line_feed ? "\n" : "") + "\n[[peers]]\npeer_id = \"" + peer_id +
                           "\"\npublic_key = \"";
  const std::string mid = "\"\nip_address = \"10.10.0.";
  const std::string tail = "\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n";
  if (!added.starts_with(head) || !added.ends_with(tail)) return "";
  const std::string key = added.substr(head.size(), 64);
  if (!is_lower_hex(key, 64) || added.compare(head.size() + 64, mid.size(), mid) != 0) return "";
  const size_t host_at = head.size() + 64 + mid.size();
  if (added.size() < host_at + tail.size()) return "";
  const std::string host = added.substr(host_at, added.size() - host_at - tail.size());
  if (host.empty() || host.size() > 3 || host.find_first_not_of("0123456789") != std::string::npos) return "";
  return key;
}

// Starts add-client PEER_ID in `dir`, its output discarded.
pid_t start_add_client(const std::string& dir, const std::string& peer_id) {
  return start_ctl(dir, {"add-client", peer_id});
}

// Entries of the directory that are neither server.toml nor a client file.
std::vector<std::string> strays(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& name : dir.entries())
    if (name != "server.toml" && name != "server.toml.journal" &&
        !(name.ends_with(".client.toml") && !name.starts_with(".")))
      out.push_back(name);
  return out;
}

// The peer ids of server.toml's entries, in order.
std::vector<std::string> entry_ids(const std::string& text) {
  std::vector<std::string> ids;
  const std::string key = "\npeer_id = \"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t begin = at + 12;
    ids.push_back(text.substr(begin, text.find('"', begin) - begin));
  }
  return ids;
}


// Whether `name` is a temporary ".FILE.tmp-XXXXXX" of the client file
// `file`: the file's own replacement, or its staged file or removal mark
// before it is renamed to its staged name.
bool is_temporary_of(const std::string& name, const std::string& file) {
  const std::string prefix = "." + file + ".tmp-";
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// A client file is whole: the template with a seed whose public key is the
// one in its entry.
void expect_whole_client_file(const TempDir& dir, const std::string& peer_id, const std::string& entry_public_key) {
  const auto lines = lines_of(dir.read(peer_id + ".client.toml"));
  ASSERT_EQ(lines.size(), 8u) << peer_id;
  EXPECT_EQ(lines[3], "peer_id = \"" + peer_id + "\"");
  const std::string prefix = "identity_key = \"";
  ASSERT_TRUE(lines[4].starts_with(prefix) && lines[4].size() == prefix.size() + 65) << lines[4];
  EXPECT_EQ(reference_ed25519_public_hex(lines[4].substr(prefix.size(), 64)), entry_public_key) << peer_id;
  EXPECT_EQ(lines[7], "tls = false");
}

TEST(CrashConsistency, AddClientKilledAtRandomMomentsLeavesAWholeFile) {
  TempDir dir;
  dir.write("server.toml", fixture(), 0640);

  // One whole run tells how long an enrolment takes here; the kills are
  // spread over that span and a little beyond.
  const auto started = Clock::now();
  ASSERT_EQ(wait_bounded(start_add_client(dir.path(), "first")), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  ASSERT_TRUE(dir.exists("first.client.toml"));

  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));

  int killed_before_writing = 0, killed_after_writing = 0;
  int entries_without_client_file = 0, unused_client_files = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string before = dir.read("server.toml");
    const std::string killed = "killed-" + std::to_string(i);
    const long delay = delays.next();
    SCOPED_TRACE(killed + " after " + std::to_string(delay) + " us");

    wait_bounded(start_killed_after(dir.path(), {"add-client", killed}, delay));

    // Old or new, never in between.
    const std::string after = dir.read("server.toml");
    std::string key;
    if (after == before) {
      ++killed_before_writing;
    } else {
      ASSERT_TRUE(after.starts_with(before)) << after;
      key = entry_key(after.substr(before.size()), killed, !before.ends_with("\n"));
      ASSERT_NE(key, "") << "partial entry:\n" << after.substr(before.size());
      ++killed_after_writing;
    }
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    // The client file is staged before server.toml is replaced and put in
    // place after it: a kill between the two leaves the entry with its key
    // in the staged file, which the next writer installs; no client file
    // ever stands without its entry.
    const std::string staged = "." + killed + ".client.toml.staged";
    if (key != "" && !dir.exists(killed + ".client.toml")) {
      ++entries_without_client_file;
      ASSERT_TRUE(dir.exists(staged));
      const auto lines = lines_of(dir.read(staged));
      ASSERT_EQ(lines.size(), 8u);
      EXPECT_EQ(reference_ed25519_public_hex(lines[4].substr(16, 64)), key);
    }
    if (key != "" && dir.exists(killed + ".client.toml")) expect_whole_client_file(dir, killed, key);
    if (key == "" && dir.exists(killed + ".client.toml")) ++unused_client_files;
    // At most a temporary of the killed run and its staged file.
    for (const std::string& stray : strays(dir))
      EXPECT_TRUE(stray.starts_with(".server.toml.tmp-") || stray == staged ||
                  is_temporary_of(stray, killed + ".client.toml") || stray == ".server.toml.journal.staged")
          << stray;
    EXPECT_LE(strays(dir).size(), 3u) << ::testing::PrintToString(strays(dir));

    // The next enrolment goes through the loader and is not blocked.
    const std::string next = "next-" + std::to_string(i);
    ASSERT_EQ(wait_bounded(start_add_client(dir.path(), next)), 0) << "after killing " << killed;
    if (key != "") expect_whole_client_file(dir, killed, key);
    EXPECT_FALSE(key == "" && dir.exists(killed + ".client.toml")) << "a client file without its entry";
    const std::string grown = dir.read("server.toml");
    ASSERT_TRUE(grown.starts_with(after));
    const std::string next_key = entry_key(grown.substr(after.size()), next, !after.ends_with("\n"));
    ASSERT_NE(next_key, "") << grown.substr(after.size());
    expect_whole_client_file(dir, next, next_key);
    EXPECT_EQ(strays(dir), std::vector<std::string>{}) << "left behind after " << next;
    // Every entry was enrolled by one run, which recorded it.
    const RecordedJournal journal = read_recorded_journal(dir.file("server.toml.journal"));
    EXPECT_EQ(journal.problem, "");
    std::vector<std::string> recorded_ids;
    for (const auto& line : journal.lines) recorded_ids.push_back(line["changes"][0].value("peer_id", "?"));
    EXPECT_EQ(recorded_ids, entry_ids(grown));
    EXPECT_EQ(journal.lines.back()["sha256"], sha256_of(grown));
  }
  EXPECT_EQ(unused_client_files, 0);
  // Where the kills fell, for the log: how the outcomes split depends on the machine.
  RecordProperty("killed_before_writing", killed_before_writing);
  RecordProperty("killed_after_writing", killed_after_writing);
  RecordProperty("unused_client_files", unused_client_files);
  std::printf("kills: %d before server.toml was replaced, %d after, %d of those before the client file was in place\n",
              killed_before_writing, killed_after_writing, entries_without_client_file);
}

// The public key in the entry of `peer_id` (the first one), "" when none.
std::string key_of(const std::string& text, const std::string& peer_id) {
  const size_t entry = text.find("peer_id = \"" + peer_id + "\"");
  if (entry == std::string::npos) return "";
  const size_t at = text.find("public_key = \"", entry);
  return at == std::string::npos ? "" : text.substr(at + 14, 64);
}

// The seed of a client file, "" when it has none.
std::string seed_of(const TempDir& dir, const std::string& peer_id) {
  if (!dir.exists(peer_id + ".client.toml")) return "";
  const std::string text = dir.read(peer_id + ".client.toml");
  const size_t at = text.find("identity_key = \"");
  return at == std::string::npos ? "" : text.substr(at + 16, 64);
}

// Where server.toml lies: in the directory, linked from another one, or
// bind-mounted on its own (written in place).
enum class Layout { Ordinary, Linked, BindMounted };

struct Placed {
  TempDir other;
  std::optional<BindMount> mount;
};

// Puts server.toml with `text` into `dir` as `layout` says; false when the
// layout cannot be made here.
bool place_server_toml(const TempDir& dir, Layout layout, const std::string& text, Placed& placed) {
  switch (layout) {
    case Layout::Ordinary:
      dir.write("server.toml", text, 0640);
      return true;
    case Layout::Linked:
      placed.other.write("server.toml", text, 0640);
      return ::symlink(placed.other.file("server.toml").c_str(), dir.file("server.toml").c_str()) == 0;
    case Layout::BindMounted:
      placed.other.write("server.toml", text, 0640);
      dir.write("server.toml", "", 0600);
      placed.mount.emplace(placed.other.file("server.toml"), dir.file("server.toml"));
      return placed.mount->ok;
  }
  return false;
}

class KilledWriters : public ::testing::TestWithParam<Layout> {};

INSTANTIATE_TEST_SUITE_P(CrashConsistency, KilledWriters,
                         ::testing::Values(Layout::Ordinary, Layout::Linked, Layout::BindMounted),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param == Layout::Ordinary ? "Ordinary"
                                              : info.param == Layout::Linked ? "Linked"
                                                                             : "BindMounted");
                         });

// Every writer killed at random moments, with server.toml wherever it lies:
// once the next writer has run, every entry's key is in its client file and
// nothing else is left behind.
TEST_P(KilledWriters, RemoveRekeyAndToggleNeverMismatch) {
  TempDir dir;
  Placed placed;
  if (!place_server_toml(dir, GetParam(), fixture(), placed)) GTEST_SKIP() << "cannot place server.toml so here";
  // An update in place can be seen half-done on disk; readers of the program
  // and the next writer see it whole.
  const bool whole_on_disk = GetParam() != Layout::BindMounted;
  // A writer that settles what a killed run left and changes nothing else.
  const std::vector<std::string> kSettle = {"add-client", "a", "--if-missing"};
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", "a"})), 0);

  // The kills are spread over the span of one whole run of each.
  auto timed = [&](const std::vector<std::string>& args) {
    const auto started = Clock::now();
    EXPECT_EQ(wait_bounded(start_ctl(dir.path(), args)), 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  };
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", "timing"})), 0);
  const long span = std::max(timed({"rekey-client", "a"}), timed({"remove-client", "timing"}));

  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));
  auto kill_after_random_delay = [&](const std::vector<std::string>& args) {
    wait_bounded(start_killed_after(dir.path(), args, delays.next()));
  };
  // Every writer settles what a killed run left; "spare" is enrolled before
  // the kills of a round whose next writer removes it.
  const std::vector<std::string> next_writers = {"add-client", "disable-client", "enable-client", "rekey-client",
                                                 "remove-client"};

  // The journal lies beside the file server.toml names; it gets a line for
  // each change that committed, whichever run appends it.
  const std::string journal =
      GetParam() == Layout::Linked ? placed.other.file("server.toml.journal") : dir.file("server.toml.journal");
  std::vector<std::string> actions = recorded_actions(read_recorded_journal(journal));
  ASSERT_EQ(actions.size(), 4u);
  auto record_if_changed = [&](const std::string& before, const std::string& action) {
    if (dir.read("server.toml") != before) actions.push_back(action);
  };

  int rekeys_before = 0, rekeys_staged = 0, rekeys_done = 0, removals_before = 0, removals_done = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string& writer = next_writers[i % next_writers.size()];
    if (writer == "remove-client") {
      ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", "spare"})), 0);
      actions.push_back("add-client: add");
    }
    // A rekey: the old key in both files, the new key in both, or the new
    // key in server.toml and in the staged file beside the old client file.
    const std::string before = dir.read("server.toml");
    const std::string old_key = key_of(before, "a");
    ASSERT_EQ(reference_ed25519_public_hex(seed_of(dir, "a")), old_key);
    kill_after_random_delay({"rekey-client", "a"});
    if (!whole_on_disk) {
      ASSERT_EQ(wait_bounded(start_ctl(dir.path(), kSettle)), 0);
    }
    const std::string after = dir.read("server.toml");
    const std::string new_key = key_of(after, "a");
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    record_if_changed(before, "rekey-client: rekey");
    if (after == before) {
      ++rekeys_before;
      EXPECT_EQ(reference_ed25519_public_hex(seed_of(dir, "a")), old_key);
    } else {
      ASSERT_TRUE(is_lower_hex(new_key, 64)) << after;
      std::string expected = before;
      expected.replace(before.find(old_key), 64, new_key);
      ASSERT_EQ(after, expected);
      if (whole_on_disk && dir.exists(".a.client.toml.staged")) {
        ++rekeys_staged;
        const std::string staged = dir.read(".a.client.toml.staged");
        const size_t at = staged.find("identity_key = \"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(reference_ed25519_public_hex(staged.substr(at + 16, 64)), new_key);
      } else {
        ++rekeys_done;
        EXPECT_EQ(reference_ed25519_public_hex(seed_of(dir, "a")), new_key);
      }
    }
    for (const std::string& stray : strays(dir))
      EXPECT_TRUE(stray == ".a.client.toml.staged" || is_temporary_of(stray, "a.client.toml") ||
                  stray.starts_with(".server.toml.tmp-") || stray == ".server.toml.in-place" ||
                  stray == ".server.toml.journal.staged")
          << stray;

    // A removal: the old text or the text without the whole entry.
    const std::string victim = "victim-" + std::to_string(i);
    const std::string without = dir.read("server.toml");
    ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", victim})), 0);
    actions.push_back("add-client: add");
    const std::string with = dir.read("server.toml");
    kill_after_random_delay({"remove-client", victim});
    if (!whole_on_disk) {
      ASSERT_EQ(wait_bounded(start_ctl(dir.path(), kSettle)), 0);
    }
    const std::string removed = dir.read("server.toml");
    record_if_changed(with, "remove-client: remove");
    if (removed == with) {
      ++removals_before;
      EXPECT_EQ(reference_ed25519_public_hex(seed_of(dir, victim)), key_of(removed, victim));
    } else {
      ASSERT_EQ(removed, without);
      ++removals_done;
      // The client file goes after the entry: killed between the two, the
      // marker beside it says so.
      if (whole_on_disk && dir.exists(victim + ".client.toml")) {
        EXPECT_TRUE(dir.exists("." + victim + ".client.toml.remove"));
      }
    }

    // A toggle: the old text or the new one.
    const std::string enabled = dir.read("server.toml");
    kill_after_random_delay({"disable-client", "a"});
    if (!whole_on_disk) {
      ASSERT_EQ(wait_bounded(start_ctl(dir.path(), kSettle)), 0);
    }
    const std::string toggled = dir.read("server.toml");
    record_if_changed(enabled, "disable-client: disable");
    if (toggled != enabled) {
      std::string expected = enabled;
      const size_t at = expected.find("enabled = true", expected.find("peer_id = \"a\""));
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, 14, "enabled = false");
      ASSERT_EQ(toggled, expected);
    }
    ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"enable-client", "a"})), 0);
    record_if_changed(toggled, "enable-client: enable");

    // The next writer, whichever it is, leaves every entry of these peers
    // with the key of its client file and nothing else behind.
    const std::string target = writer == "add-client" ? "next-" + std::to_string(i)
                               : writer == "remove-client" ? "spare"
                                                           : "a";
    const std::string unsettled = dir.read("server.toml");
    ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {writer, target})), 0) << writer;
    const std::string settled = dir.read("server.toml");
    record_if_changed(unsettled, writer + ": " + writer.substr(0, writer.find('-')));
    expect_journal_of(journal, settled, actions);
    EXPECT_EQ(reference_ed25519_public_hex(seed_of(dir, "a")), key_of(settled, "a"));
    if (settled.find("\"" + victim + "\"") != std::string::npos) {
      EXPECT_EQ(reference_ed25519_public_hex(seed_of(dir, victim)), key_of(settled, victim));
    } else {
      EXPECT_FALSE(dir.exists(victim + ".client.toml")) << "the key of a removed entry is left";
    }
    EXPECT_EQ(strays(dir), std::vector<std::string>{}) << "left behind after " << writer;
  }
  std::printf("rekeys killed: %d before server.toml was replaced, %d before the rename, %d after; "
              "removals killed: %d before, %d after\n",
              rekeys_before, rekeys_staged, rekeys_done, removals_before, removals_done);
}

// The endpoint line of a client file set to `endpoint`.
std::string with_endpoint(const std::string& text, const std::string& endpoint) {
  const size_t at = text.find("server_endpoint = \"");
  const size_t end = text.find('"', at + 19);
  return text.substr(0, at + 19) + endpoint + text.substr(end);
}

// refresh-clients over 20 clients killed at random moments, after a hand
// edit of public_addr each round: every client file is its old or its new
// text, beside one lies at most its staged file, whole with the new text, or
// the temporary that staged file is written under, check calls exactly the
// old ones stale, and one more run completes the rest and removes the
// temporary.
TEST(CrashConsistency, RefreshClientsKilledLeavesEveryFileOldOrNew) {
  TempDir dir;
  dir.write("server.toml", fixture(), 0640);
  std::vector<std::string> peers;
  for (int i = 0; i < 20; ++i) {
    peers.push_back("c" + std::to_string(i));
    ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", peers.back()})), 0);
  }
  std::string host = "vpn.example.org";
  auto move_server = [&](const std::string& to) {
    std::string text = dir.read("server.toml");
    text.replace(text.find("public_addr = \"" + host + "\""), 15 + host.size() + 1, "public_addr = \"" + to + "\"");
    dir.write("server.toml", text, 0640);
    host = to;
  };

  move_server("timing.example.org");
  const auto started = Clock::now();
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"refresh-clients"})), 0);
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();

  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));

  int all_old = 0, all_new = 0, mixed = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> old_text, new_text;
    move_server("host-" + std::to_string(round) + ".example.org");
    for (const std::string& p : peers) {
      old_text.push_back(dir.read(p + ".client.toml"));
      new_text.push_back(with_endpoint(old_text.back(), host + ":8443"));
    }

    wait_bounded(start_killed_after(dir.path(), {"refresh-clients"}, delays.next()));

    size_t olds = 0;
    for (size_t i = 0; i < peers.size(); ++i) {
      const std::string text = dir.read(peers[i] + ".client.toml");
      ASSERT_TRUE(text == old_text[i] || text == new_text[i]) << peers[i] << ":\n" << text;
      EXPECT_EQ(dir.mode(peers[i] + ".client.toml"), 0600);
      if (text == old_text[i]) ++olds;
    }
    (olds == peers.size() ? all_old : olds == 0 ? all_new : mixed)++;
    for (const std::string& stray : strays(dir)) {
      // The journal's line, staged (or being staged) after the files.
      if (stray == ".server.toml.journal.staged" || stray.starts_with(".server.toml.tmp-")) continue;
      size_t i = 0;
      while (i < peers.size() && stray != "." + peers[i] + ".client.toml.staged" &&
             !is_temporary_of(stray, peers[i] + ".client.toml"))
        ++i;
      ASSERT_LT(i, peers.size()) << stray;
      EXPECT_EQ(dir.mode(stray), 0600);
      // A temporary may hold any part of the text; a staged name only all of it.
      if (stray.ends_with(".staged")) {
        EXPECT_EQ(dir.read(stray), new_text[i]) << stray;
      }
    }
    const RunResult checked = run_ctl({"check"}, {.cwd = dir.path()});
    size_t stale = 0;
    for (const std::string& line : lines_of(checked.out)) stale += line.find("server_endpoint '") != std::string::npos;
    EXPECT_EQ(stale, olds) << checked.out;

    const RunResult again = run_ctl({"refresh-clients"}, {.cwd = dir.path()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.ends_with(" already current\n")) << again.out;
    for (size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(dir.read(peers[i] + ".client.toml"), new_text[i]);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
    EXPECT_EQ(read_recorded_journal(dir.file("server.toml.journal")).problem, "");
    EXPECT_EQ(run_ctl({"check"}, {.cwd = dir.path()}).status, 0);
  }
  std::printf("refreshes killed: %d before any file was replaced, %d after all, %d in between\n", all_old, all_new,
              mixed);
}

// rename-client killed at random moments: server.toml holds the old id or
// the new one, and once the next writer has run, the client file of the id
// it holds has the key and the other name has none.
TEST(CrashConsistency, RenameClientKilledAtRandomMomentsLeavesTheKeyUnderOneName) {
  TempDir dir;
  dir.write("server.toml", fixture(), 0640);
  const std::vector<std::string> settle = {"add-client", "settle", "--if-missing"};
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", "settle"})), 0);
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"add-client", "n0"})), 0);
  const std::string seed = seed_of(dir, "n0");
  ASSERT_EQ(seed.size(), 64u);

  const auto started = Clock::now();
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"rename-client", "n0", "timing"})), 0);
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  ASSERT_EQ(wait_bounded(start_ctl(dir.path(), {"rename-client", "timing", "n0"})), 0);
  ASSERT_EQ(seed_of(dir, "n0"), seed);

  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));

  std::string name = "n0";
  int killed_before = 0, killed_staged = 0, killed_after = 0;
  for (int i = 1; i <= 40; ++i) {
    const std::string next = "n" + std::to_string(i);
    SCOPED_TRACE(name + " to " + next);
    const std::string before = dir.read("server.toml");
    std::string renamed = before;
    const std::string old_line = "peer_id = \"" + name + "\"";
    ASSERT_NE(before.find(old_line), std::string::npos);
    renamed.replace(before.find(old_line), old_line.size(), "peer_id = \"" + next + "\"");

    wait_bounded(start_killed_after(dir.path(), {"rename-client", name, next}, delays.next()));

    // Old or new, never in between.
    const std::string after = dir.read("server.toml");
    ASSERT_TRUE(after == before || after == renamed) << after;
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    const bool done = after == renamed;
    if (!done) ++killed_before;
    else if (dir.exists("." + next + ".client.toml.staged")) ++killed_staged;
    else ++killed_after;
    for (const std::string& stray : strays(dir))
      EXPECT_TRUE(stray.starts_with(".server.toml.tmp-") || stray == "." + next + ".client.toml.staged" ||
                  is_temporary_of(stray, next + ".client.toml") || stray == ".server.toml.journal.staged" ||
                  stray == "." + name + ".client.toml.remove" ||
                  is_temporary_of(stray, name + ".client.toml"))
          << stray;

    // The next writer completes or discards what the kill left.
    ASSERT_EQ(wait_bounded(start_ctl(dir.path(), settle)), 0);
    const std::string holder = done ? next : name;
    EXPECT_EQ(seed_of(dir, holder), seed);
    EXPECT_FALSE(dir.exists((done ? name : next) + ".client.toml"));
    EXPECT_EQ(strays(dir), std::vector<std::string>{}) << "left behind";
    EXPECT_EQ(read_recorded_journal(dir.file("server.toml.journal")).problem, "");
    name = holder;
  }
  std::printf("renames killed: %d before server.toml was replaced, %d before the client file was installed, "
              "%d after\n",
              killed_before, killed_staged, killed_after);
}

}  // namespace
}  // namespace corvane::testing
