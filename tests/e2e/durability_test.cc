// Every file the program replaces reaches the disk before it takes the old
// one's place: each temporary is flushed before it is renamed over
// server.toml or a client file, and the directory is flushed after the last
// rename or deletion, so a power cut leaves the old file or the whole new
// one, and a deleted file does not come back. A preloaded shim records the
// flushes, renames and deletions in call order; only that rule is checked,
// not which file is renamed first.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bind_mount.h"
#include "tests/support/ctl_runs.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

struct Call {
  std::string name;  // fsync, fdatasync or rename
  std::string path;  // flushed, or renamed from
  std::string to;    // renamed to
};

std::vector<Call> calls_in(const std::string& log) {
  std::vector<Call> calls;
  for (const std::string& line : lines_of(log)) {
    std::istringstream words(line);
    Call call;
    words >> call.name >> call.path >> call.to;
    calls.push_back(call);
  }
  return calls;
}

bool is_flush(const Call& c) { return c.name == "fsync" || c.name == "fdatasync"; }

// The rule, for a run that was to replace `targets` and delete `removed` in
// `dir`. A file renamed on keeps the flush it had. A client file staged to be
// installed after server.toml is replaced must last under its own name
// before that: the directory is flushed between its flush and the rename
// over server.toml.
void expect_flushed_before_renamed(const std::vector<Call>& calls, const std::string& dir,
                                   const std::vector<std::string>& targets, const std::vector<std::string>& removed) {
  for (const std::string& target : targets) {
    bool renamed = false;
    for (const Call& c : calls) renamed = renamed || (c.name == "rename" && c.to == dir + "/" + target);
    EXPECT_TRUE(renamed) << "no temporary was renamed over " << target;
  }
  for (const std::string& name : removed) {
    bool unlinked = false;
    for (const Call& c : calls) unlinked = unlinked || (c.name == "unlink" && c.path == dir + "/" + name);
    EXPECT_TRUE(unlinked) << name << " was not deleted";
  }
  std::set<std::string> flushed;
  size_t last_change = 0;
  bool any_change = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (is_flush(c)) {
      flushed.insert(c.path);
      continue;
    }
    any_change = true;
    last_change = i;
    if (c.name != "rename") continue;
    EXPECT_NE(c.path, c.to);
    if (c.to == dir + "/server.toml")
      for (size_t k = 0; k < i; ++k) {
        if (!is_flush(calls[k]) || !calls[k].path.ends_with(".staged")) continue;
        bool directory_flushed = false;
        for (size_t j = k + 1; j < i; ++j)
          directory_flushed = directory_flushed || (is_flush(calls[j]) && calls[j].path == dir);
        EXPECT_TRUE(directory_flushed) << calls[k].path << " was not made to last before server.toml was replaced";
      }
    EXPECT_TRUE(flushed.contains(c.path)) << c.path << " was renamed over " << c.to << " without being flushed first";
    if (flushed.contains(c.path)) flushed.insert(c.to);
  }
  bool directory_flushed = false;
  for (size_t j = last_change + 1; any_change && j < calls.size(); ++j)
    directory_flushed = directory_flushed || (is_flush(calls[j]) && calls[j].path == dir);
  EXPECT_TRUE(directory_flushed) << "the directory was not flushed after the last rename or deletion";
}

// A change's journal line lasts under its staged name before server.toml
// is replaced (the directory flushed between), and the journal is flushed
// once the line is appended.
void expect_journal_line_lasts(const std::vector<Call>& calls, const std::string& dir) {
  auto first = [&](auto&& matches, size_t from) {
    for (size_t i = from; i < calls.size(); ++i)
      if (matches(calls[i])) return i;
    return calls.size();
  };
  const size_t staged =
      first([&](const Call& c) { return c.name == "rename" && c.to == dir + "/.server.toml.journal.staged"; }, 0);
  ASSERT_LT(staged, calls.size()) << "no journal line was staged";
  const size_t kept = first([&](const Call& c) { return is_flush(c) && c.path == dir; }, staged + 1);
  const size_t committed =
      first([&](const Call& c) { return c.name == "rename" && c.to == dir + "/server.toml"; }, staged + 1);
  EXPECT_LT(kept, committed) << "the staged line was not made to last before server.toml was replaced";
  EXPECT_LT(first([&](const Call& c) { return is_flush(c) && c.path == dir + "/server.toml.journal"; }, committed),
            calls.size())
      << "the journal was not flushed after the append";
}

TEST(Durability, EveryReplacedFileIsFlushedBeforeItsRenameAndTheDirectoryAfter) {
  TempDir dir, logs;
  dir.write("mantra.txt", kMantraFile);
  const std::string canonical = std::filesystem::canonical(dir.path()).string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> targets;
    std::vector<std::string> removed;
  } steps[] = {
      {{"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"}, {"server.toml"}, {}},
      {{"add-client", "alice"}, {"server.toml", "alice.client.toml"}, {}},
      {{"disable-client", "alice"}, {"server.toml"}, {}},
      {{"enable-client", "alice"}, {"server.toml"}, {}},
      {{"rekey-client", "alice"}, {"server.toml", "alice.client.toml"}, {}},
      {{"remove-client", "alice"}, {"server.toml"}, {"alice.client.toml"}},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0]);
    const std::string log = "sync-" + std::to_string(n++) + ".log";
    auto r = run_ctl(step.args,
                     {.cwd = dir.path(),
                      .env = preloaded(CORVANE_RECORD_SYNC_SHIM, {"CORVANE_TEST_SYNC_LOG=" + logs.file(log)})});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Call> calls = calls_in(logs.exists(log) ? logs.read(log) : "");
    expect_flushed_before_renamed(calls, canonical, step.targets, step.removed);
    expect_journal_line_lasts(calls, canonical);
  }
}

// server.toml bind-mounted on its own is written through its inode: the
// record that lets the next writer finish the copy must be on disk, under
// its name, before the first byte of the file is overwritten.
TEST(Durability, AnUpdateInPlaceIsRecordedOnDiskBeforeTheFileIsTouched) {
  TempDir dir, host, logs;
  host.write("server.toml", kBareServer, 0640);
  dir.write("server.toml", "", 0600);
  BindMount mount(host.file("server.toml"), dir.file("server.toml"));
  if (!mount.ok) GTEST_SKIP() << "bind mounts are not permitted here";
  const std::string canonical = std::filesystem::canonical(dir.path()).string();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"add-client", "alice"}, {"disable-client", "alice"}}) {
    SCOPED_TRACE(args[0]);
    const std::string log = logs.file(args[0] + ".log");
    auto r = run_ctl(args,
                     {.cwd = dir.path(), .env = preloaded(CORVANE_RECORD_SYNC_SHIM, {"CORVANE_TEST_SYNC_LOG=" + log})});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Call> calls = calls_in(logs.exists(args[0] + ".log") ? logs.read(args[0] + ".log") : "");
    size_t first_write = calls.size();
    for (size_t i = 0; i < calls.size() && first_write == calls.size(); ++i)
      if (calls[i].name == "pwrite" && calls[i].path == canonical + "/server.toml") first_write = i;
    ASSERT_LT(first_write, calls.size()) << "server.toml was not written in place";
    size_t record_flushed = calls.size();
    for (size_t i = 0; i < first_write; ++i)
      if (is_flush(calls[i]) && calls[i].path == canonical + "/.server.toml.in-place") record_flushed = i;
    ASSERT_LT(record_flushed, first_write) << "the record was not flushed before server.toml was written";
    bool directory_flushed = false;
    for (size_t i = record_flushed + 1; i < first_write; ++i)
      directory_flushed = directory_flushed || (is_flush(calls[i]) && calls[i].path == canonical);
    EXPECT_TRUE(directory_flushed) << "the record's name was not made to last before server.toml was written";
  }
}

}  // namespace
}  // namespace corvane::testing
