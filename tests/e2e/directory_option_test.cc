// -C DIR before the subcommand: the run goes on as if started in DIR, for
// server.toml, the client files and relative paths on the command line; a
// directory that cannot be entered is an error before anything is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string& kServer = kBareServer;

// The same commands run in the directory and from elsewhere with -C give
// the same output and the same files.
TEST(DirectoryOption, RunsAsIfStartedInTheDirectory) {
  TempDir here, elsewhere, outside;
  here.write("server.toml", kServer, 0600);
  ASSERT_EQ(run_ctl({"add-client", "a"}, {.cwd = here.path()}).status, 0);
  for (const std::string name : {"server.toml", "a.client.toml"}) elsewhere.write(name, here.read(name), here.mode(name));
  ::mkdir(outside.file("sub").c_str(), 0700);
  const std::vector<std::vector<std::string>> commands = {
      {"list-clients"},        {"disable-client", "a"}, {"rename-client", "a", "b"}, {"show-client", "b"},
      {"list-clients", "--json"}, {"check"},             {"add-client", "a"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const RunResult in_place = run_ctl(command, {.cwd = here.path()});
    std::vector<std::string> with_option = {"-C", elsewhere.path()};
    with_option.insert(with_option.end(), command.begin(), command.end());
    const RunResult moved = run_ctl(with_option, {.cwd = outside.path()});
    EXPECT_EQ(moved.status, in_place.status) << moved.err;
    EXPECT_EQ(moved.err, in_place.err);
    // A new enrolment's payload holds a fresh key.
    if (command[0] != "add-client") {
      EXPECT_EQ(moved.out, in_place.out);
    }
  }
  EXPECT_EQ(elsewhere.entries(), here.entries());
  EXPECT_EQ(elsewhere.read("b.client.toml"), here.read("b.client.toml"));
  EXPECT_EQ(outside.entries(), std::vector<std::string>{"sub"});

  // Relative to the current directory, repeated: each one from the last.
  const RunResult relative = run_ctl({"-C", "sub", "-C", "..", "-C" + elsewhere.path(), "show-client", "b"},
                                     {.cwd = outside.path()});
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(relative.out, run_ctl({"show-client", "b"}, {.cwd = here.path()}).out);
}

TEST(DirectoryOption, RelativePathsOnTheCommandLineAreTakenFromTheDirectory) {
  TempDir dir, outside;
  dir.write("mantra.txt", kMantraFile);
  // The derivation takes long: a wrong path is found before it.
  const RunResult r = run_ctl({"-C", dir.path(), "gen-root", "missing.txt"}, {.cwd = outside.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
  outside.write("mantra.txt", "", 0600);  // would be refused as empty
  const RunResult found = run_ctl({"-C=" + dir.path(), "bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"},
                                  {.cwd = outside.path()});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(dir.exists("server.toml"));
  EXPECT_FALSE(outside.exists("server.toml"));
}

TEST(DirectoryOption, ADirectoryThatCannotBeEnteredIsAnErrorWithTheReason) {
  TempDir dir;
  dir.write("file", "");
  dir.write("server.toml", kServer);
  const struct {
    std::string dir;
    std::string reason;
  } cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"file", "Not a directory (os error 20)"},
      {"", "No such file or directory (os error 2)"},
      {"a\x1b[31m", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_ctl({"-C", c.dir, "add-client", "x"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string shown = c.dir == "a\x1b[31m" ? "a\\u001B[31m" : c.dir;
    EXPECT_EQ(r.err, "Error: Cannot change to directory " + shown + "\n\nCaused by:\n    " + c.reason + "\n");
  }
  EXPECT_EQ(dir.read("server.toml"), kServer);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file", "server.toml"}));
}

TEST(DirectoryOption, UsageErrorsAndHelp) {
  TempDir dir;
  const RunResult missing = run_ctl({"-C"}, {.cwd = dir.path()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("-C"), std::string::npos) << missing.err;
  // Only before the subcommand.
  const RunResult after = run_ctl({"list-clients", "-C", dir.path()}, {.cwd = dir.path()});
  EXPECT_EQ(after.status, 2);
  // Nothing but -C: the help, as for an empty command line.
  const RunResult alone = run_ctl({"-C", dir.path()}, {.cwd = dir.path()});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, run_ctl({}, {.cwd = dir.path()}).err);
  const RunResult help = run_ctl({"-C", "missing", "--help"}, {.cwd = dir.path()});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, run_ctl({"--help"}, {.cwd = dir.path()}).out);
  EXPECT_NE(help.out.find("-C DIR"), std::string::npos) << help.out;
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace corvane::testing
