// backup, backup-key and restore, run as the operator runs them, with the
// standard age and tar tools as the oracles of the archive's format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/background_runs.h"
#include "tests/support/ctl_runs.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// A server with two clients and hand edits everywhere: a CRLF line, a
// comment, metadata lines, an operator's line in a client config.
struct Server {
  TempDir dir;
  std::map<std::string, std::string> files;  // name -> content

  Server() {
    dir.write("mantra.txt", kMantraFile);
    EXPECT_EQ(ctl(dir, {"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"}).status, 0);
    EXPECT_EQ(ctl(dir, {"add-client", "alice", "--note", "laptop", "--expires", "2090-01-01"}).status, 0);
    EXPECT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    dir.write("server.toml", dir.read("server.toml") + "# kept by hand\r\n", 0600);
    dir.write("bob.client.toml", dir.read("bob.client.toml") + "mtu = 1280\n", 0600);
    for (const char* name : {"server.toml", "alice.client.toml", "bob.client.toml"}) files[name] = dir.read(name);
  }
};

// The files of `dir` but the inputs a test put there.
std::map<std::string, std::string> restored(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : dir.entries())
    if (name != "mantra.txt" && name != "key.txt" && !name.ends_with(".age")) out[name] = dir.read(name);
  return out;
}

// `target` holds what `server` held, and a journal that goes on from the
// one backed up (when the archive held one) with the restore: after a line
// noting the hand edit made after the last change, one line saying what was
// restored, recording the restored server.toml.
void expect_restored(const TempDir& target, const Server& server, bool with_journal = true) {
  std::map<std::string, std::string> files = restored(target);
  const std::string journal = files["server.toml.journal"];
  files.erase("server.toml.journal");
  EXPECT_EQ(files, server.files);
  const std::string source = server.dir.read("server.toml.journal");
  if (with_journal) {
    EXPECT_TRUE(journal.starts_with(source)) << journal;
  }
  const RecordedJournal read = read_recorded_journal(target.file("server.toml.journal"));
  EXPECT_EQ(read.problem, "");
  std::vector<std::string> actions;
  if (with_journal) {
    actions = recorded_actions(read_recorded_journal(server.dir.file("server.toml.journal")));
    actions.push_back("restore: edited-outside");
  }
  actions.push_back("restore: restore");
  EXPECT_EQ(recorded_actions(read), actions);
  ASSERT_FALSE(read.lines.empty());
  const nlohmann::json& last = read.lines.back();
  EXPECT_EQ(last["sha256"], sha256_of(server.files.at("server.toml")));
  EXPECT_EQ(last["changes"][0]["clients"], 2);
  EXPECT_EQ(last["changes"][0]["root_identity"].get<std::string>().size(), 64u);
  EXPECT_EQ(target.mode("server.toml.journal"), 0600);
}

std::string only_archive(const TempDir& dir) {
  for (const std::string& name : dir.entries())
    if (name.ends_with(".age")) return dir.file(name);
  return "";
}

TEST(Backup, TheMantraAloneRestoresEveryFileByteForByte) {
  Server server;
  auto made = ctl(server.dir, {"backup", "-o", ".", "--json"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("\"clients\": 2"), std::string::npos) << made.out;
  const std::string archive = only_archive(server.dir);
  ASSERT_NE(archive, "");
  EXPECT_EQ(server.dir.mode(archive.substr(archive.rfind('/') + 1)), 0600);

  TempDir target;
  target.write("mantra.txt", kMantraFile);
  auto dry = ctl(target, {"restore", archive, "-p", "mantra.txt", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(restored(target).empty());
  // What a restore killed before its commit left here is swept.
  target.write(".ghost.client.toml.staged", "staged by a killed restore");
  auto r = ctl(target, {"restore", archive, "-p", "mantra.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("✅ Restored server.toml and 2 client configs from " + archive + " (made "))
      << r.out;
  expect_restored(target, server);
  for (const auto& [name, content] : server.files) EXPECT_EQ(target.mode(name), 0600) << name;
  EXPECT_EQ(ctl(target, {"check"}).status, 0);

  // Into a directory whose own journal the archive's would replace: refused.
  TempDir journaled;
  journaled.write("mantra.txt", kMantraFile);
  const std::string own_journal = server.dir.read("server.toml.journal");
  journaled.write("server.toml.journal", own_journal, 0600);
  auto refused = ctl(journaled, {"restore", archive, "-p", "mantra.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: Refusing to restore into a directory that holds server.toml.journal; restore into an empty one\n");
  EXPECT_EQ(journaled.entries(), (std::vector<std::string>{"mantra.txt", "server.toml.journal"}));
  EXPECT_EQ(journaled.read("server.toml.journal"), own_journal);

  // Into a directory that holds server.toml: refused, nothing changed.
  auto again = ctl(target, {"restore", archive, "-p", "mantra.txt"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: Refusing to restore into a directory that holds server.toml; restore into an empty one\n");
  expect_restored(target, server);
}

TEST(Backup, TheStandardToolsOpenABackupAndMakeOneThatRestores) {
  Server server;
  auto key = ctl(server.dir, {"backup-key", "--identity", "-p", "mantra.txt"});
  ASSERT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(key.err, "⚠️ This is a secret key\n");
  server.dir.write("key.txt", key.out, 0600);
  auto recipient = ctl(server.dir, {"backup-key"});
  ASSERT_EQ(recipient.status, 0);
  ASSERT_EQ(lines_of(recipient.out).size(), 1u);

  // To standard output, only the archive.
  auto made = ctl(server.dir, {"backup", "-o", "-"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("✅ Wrote backup: - (2 client configs"), std::string::npos) << made.err;
  TempDir opened;
  auto plain = run_program("/usr/bin/age", {"-d", "-i", server.dir.file("key.txt")}, {.input = made.out});
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto extracted = run_program("/usr/bin/tar", {"-x", "-C", opened.path()}, {.input = plain.out});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  std::map<std::string, std::string> backed_up = server.files;
  backed_up["server.toml.journal"] = server.dir.read("server.toml.journal");
  EXPECT_EQ(restored(opened), backed_up);

  // tar and age make one; the identity restores it, from standard input.
  auto tarred = run_program("/usr/bin/tar", {"-c", "-C", server.dir.path(), "server.toml", "alice.client.toml",
                                             "bob.client.toml"});
  ASSERT_EQ(tarred.status, 0);
  std::string line = lines_of(recipient.out).front();
  auto encrypted = run_program("/usr/bin/age", {"-r", line}, {.input = tarred.out});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  TempDir target;
  RunOptions options{.cwd = target.path(), .input = encrypted.out};
  auto r = run_ctl({"restore", "-", "-i", server.dir.file("key.txt")}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  // No journal in that archive: the restore begins one.
  expect_restored(target, server, false);

  // A further recipient's identity opens a backup made for it as well.
  TempDir offline;
  ASSERT_EQ(run_program("/usr/bin/age-keygen", {"-o", offline.file("company.txt")}).status, 0);
  auto company = run_program("/usr/bin/age-keygen", {"-y", offline.file("company.txt")});
  ASSERT_EQ(company.status, 0);
  auto json = ctl(server.dir, {"backup", "-o", offline.file("b.age"), "--recipient", lines_of(company.out).front(),
                               "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(lines_of(company.out).front()), std::string::npos) << json.out;
  TempDir elsewhere;
  auto by_company = ctl(elsewhere, {"restore", offline.file("b.age"), "-i", offline.file("company.txt")});
  ASSERT_EQ(by_company.status, 0) << by_company.err;
  expect_restored(elsewhere, server);
}

// Every archive here is refused, and nothing is written.
TEST(Backup, HostileArchivesAreRefusedWithNothingWritten) {
  Server server;
  ASSERT_EQ(ctl(server.dir, {"backup", "-o", "good.age"}).status, 0);
  const std::string good = server.dir.read("good.age");
  auto key = ctl(server.dir, {"backup-key", "--identity", "-p", "mantra.txt"});
  server.dir.write("key.txt", key.out, 0600);
  const std::string recipient = lines_of(ctl(server.dir, {"backup-key"}).out).front();

  // Archives the standard tools make of hostile members.
  TempDir parts;
  for (const auto& [name, content] : server.files) parts.write(name, content, 0600);
  parts.write("other.client.toml", server.files.at("alice.client.toml"), 0600);
  ASSERT_EQ(::symlink("server.toml", parts.file("link.client.toml").c_str()), 0);
  ASSERT_EQ(::mkdir(parts.file("dir.client.toml").c_str(), 0700), 0);
  ASSERT_EQ(::mknod(parts.file("dev.client.toml").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  parts.write("big.client.toml", std::string((64 << 20) + 1, 'x'), 0600);
  // Through files: a pipe of 64 MiB each way would wait on itself.
  auto sealed = [&](const std::vector<std::string>& tar_args) {
    std::vector<std::string> args{"-c", "-f", parts.file("t.tar"), "-C", parts.path()};
    args.insert(args.end(), tar_args.begin(), tar_args.end());
    auto tarred = run_program("/usr/bin/tar", args);
    EXPECT_EQ(tarred.status, 0) << tarred.err;
    auto encrypted = run_program("/usr/bin/age", {"-r", recipient, "-o", parts.file("t.age"), parts.file("t.tar")});
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    return parts.read("t.age");
  };
  const std::string base = "server.toml";
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  // A server.toml whose own entry names a path outside the directory, with
  // that entry's client config: only the name gives it away.
  std::string evil_server = server.files.at("server.toml");
  evil_server.replace(evil_server.find("\"alice\""), 7, "\"../evil\"");
  ASSERT_EQ(::mkdir(parts.file("evil").c_str(), 0700), 0);
  parts.write("evil/server.toml", evil_server, 0600);
  std::string evil_client = server.files.at("alice.client.toml");
  evil_client.replace(evil_client.find("\"alice\""), 7, "\"../evil\"");
  parts.write("evil/alice.client.toml", evil_client, 0600);
  struct Case {
    std::string label;
    std::string archive;
    std::string error;  // a part of the error line
  };
  const std::string unnamed = "no client config add-client could have written has that name";
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 100), "The backup was altered"},
      {"a flipped byte", flipped, "The backup was altered"},
      {"two archives", good + good, "The backup was altered"},
      {"not a backup", "hello\n", "This is not a backup"},
      {"../x", sealed({base, "--transform=s,^alice,../alice,", "alice.client.toml"}), unnamed},
      {"/etc/x", sealed({base, "--transform=s,^alice,/etc/alice,", "--absolute-names", "alice.client.toml"}), unnamed},
      {"a/b.client.toml", sealed({base, "--transform=s,^alice,a/alice,", "alice.client.toml"}), unnamed},
      {"an entry of its own outside",
       sealed({"-C", "evil", "--transform=s,^alice,../evil,", "server.toml", "alice.client.toml"}), unnamed},
      {"a link", sealed({base, "link.client.toml"}), "it is a symbolic link"},
      {"a directory", sealed({base, "dir.client.toml"}), "it is a directory"},
      {"server.toml twice", sealed({"--hard-dereference", base, base}), "it is there twice"},
      {"a device", sealed({base, "dev.client.toml"}), "it is a device"},
      {"more than 64 MiB", sealed({base, "big.client.toml"}), "more than 64 MiB"},
      {"another entry's key", sealed({base, "other.client.toml"}), "does not hold the key of an entry"},
      {"no server.toml", sealed({"alice.client.toml"}), "it holds no server.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir target;
    target.write("a.age", c.archive);
    auto r = ctl(target, {"restore", "a.age", "-i", server.dir.file("key.txt")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(target.entries(), std::vector<std::string>{"a.age"});
  }

  // The wrong mantra names the identity the backup was made for.
  TempDir target;
  target.write("mantra.txt", "another mantra\n");
  auto wrong = ctl(target, {"restore", server.dir.file("good.age"), "-p", "mantra.txt"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with("Error: The mantra does not open this backup: it was made for root identity "))
      << wrong.err;
  EXPECT_EQ(target.entries(), std::vector<std::string>{"mantra.txt"});
  // Costs raised in the archive are refused before anything is derived.
  std::string costly = server.dir.read("good.age");
  costly.replace(costly.find(" t=3 p="), 7, " t=65 p=");
  target.write("costly.age", costly);
  auto refused = ctl(target, {"restore", "costly.age", "-p", "mantra.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Refusing to derive under the backup's parameters (m_cost 262144 KiB, t_cost 65"),
            std::string::npos)
      << refused.err;
  ::unlink(target.file("costly.age").c_str());
  // An identity of the standard tool's that it was not made for.
  ASSERT_EQ(run_program("/usr/bin/age-keygen", {"-o", target.file("other.txt")}).status, 0);
  auto other = ctl(target, {"restore", server.dir.file("good.age"), "-i", "other.txt"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "Error: No identity in other.txt opens this backup\n");
  auto identity = ctl(server.dir, {"backup-key", "--identity", "-p", target.file("mantra.txt")});
  EXPECT_EQ(identity.status, 1);
  EXPECT_EQ(identity.out, "");
}

TEST(Backup, ADirectoryGetsNewNamesAndKeepDeletesOnlyOldBackups) {
  Server server;
  TempDir backups;
  backups.write("notes.txt", "mine");
  backups.write("corvane-backup-latest.age", "not one of ours by name");
  backups.write("corvane-backup-20000101T000000Z.age", "an old one");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ctl(server.dir, {"backup", "-o", backups.path()}).status, 0);
  std::vector<std::string> ours;
  for (const std::string& name : backups.entries())
    if (name.starts_with("corvane-backup-2") && name != "corvane-backup-20000101T000000Z.age") ours.push_back(name);
  ASSERT_EQ(ours.size(), 3u);
  auto kept = ctl(server.dir, {"backup", "-o", backups.path(), "--keep", "2"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(backups.exists("notes.txt"));
  EXPECT_TRUE(backups.exists("corvane-backup-latest.age"));
  EXPECT_FALSE(backups.exists("corvane-backup-20000101T000000Z.age"));
  EXPECT_EQ(backups.entries().size(), 4u);

  // Where a backup may not go.
  ASSERT_EQ(::symlink("x", server.dir.file("link.age").c_str()), 0);
  for (const char* path : {"server.toml", "alice.client.toml", "link.age"}) {
    SCOPED_TRACE(path);
    const std::string before = server.dir.read("server.toml");
    auto r = ctl(server.dir, {"backup", "-o", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: Refusing to write the backup to ")) << r.err;
    EXPECT_EQ(server.dir.read("server.toml"), before);
  }
  EXPECT_EQ(ctl(server.dir, {"backup", "-o", "file.age", "--keep", "1"}).status, 2);
  EXPECT_FALSE(server.dir.exists("file.age"));
}

// Killed anywhere, a restore leaves what the next one completes: after it,
// the whole set stands, never part of it.
TEST(Backup, RestoreKilledAtRandomMomentsLeavesTheWholeSetOrNothing) {
  Server server;
  ASSERT_EQ(ctl(server.dir, {"backup", "-o", "b.age"}).status, 0);
  server.dir.write("key.txt", ctl(server.dir, {"backup-key", "--identity", "-p", "mantra.txt"}).out, 0600);
  const std::vector<std::string> args{"restore", server.dir.file("b.age"), "-i", server.dir.file("key.txt")};

  TempDir timing;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_bounded(start_ctl(timing.path(), args)), 0);
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));
  for (int i = 0; i < 25; ++i) {
    TempDir target;
    wait_bounded(start_killed_after(target.path(), args, delays.next()));
    const int next = wait_bounded(start_ctl(target.path(), args));
    EXPECT_TRUE(next == 0 || next == 1) << next;
    SCOPED_TRACE("run " + std::to_string(i));
    expect_restored(target, server);
  }
}

// Killed anywhere, a backup into a directory leaves no archive half-written
// under any name, and --keep never deletes more than it should.
TEST(Backup, BackupKilledAtRandomMomentsLeavesOnlyWholeArchives) {
  Server server;
  server.dir.write("key.txt", ctl(server.dir, {"backup-key", "--identity", "-p", "mantra.txt"}).out, 0600);
  TempDir backups;
  const std::vector<std::string> args{"backup", "-o", backups.path(), "--keep", "3"};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_bounded(start_ctl(server.dir.path(), args)), 0);
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  RandomDelays delays(span);
  SCOPED_TRACE("random seed " + std::to_string(delays.seed()));
  for (int i = 0; i < 25; ++i) {
    wait_bounded(start_killed_after(server.dir.path(), args, delays.next()));
    for (const std::string& name : backups.entries()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(name.starts_with("corvane-backup-") && name.ends_with(".age"));
      TempDir target;
      EXPECT_EQ(ctl(target, {"restore", backups.file(name), "-i", server.dir.file("key.txt"), "--dry-run"}).status, 0);
    }
  }
  // One more run adds its archive and keeps the newest three.
  const size_t before = backups.entries().size();
  ASSERT_EQ(ctl(server.dir, args).status, 0);
  EXPECT_EQ(backups.entries().size(), std::min<size_t>(before + 1, 3));
}

// A backup restore would refuse (a journal grown past what an archive may
// hold) is refused when it is made, not found out when it is needed.
TEST(Backup, FilesTooLargeToRestoreAreRefusedWhenTheBackupIsMade) {
  TempDir dir;
  dir.write("server.toml", kBareServer);
  dir.write("server.toml.journal", std::string(size_t{64} << 20, 'x'), 0600);
  const RunResult r = ctl(dir, {"backup", "-o", "b.age"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: The files to back up hold " + std::to_string((size_t{64} << 20) + kBareServer.size()) +
                       " bytes, more than restore accepts (64 MiB); server.toml.journal is the largest\n");
  EXPECT_FALSE(dir.exists("b.age"));
}

}  // namespace
}  // namespace corvane::testing
