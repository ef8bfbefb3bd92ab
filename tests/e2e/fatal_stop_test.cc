// When the derivation's working memory cannot be had, gen-root and bootstrap
// stop at once: status 101, one message on standard error naming the
// failure, nothing on standard output, no file written or changed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_UNDER_ASAN 1
#endif

namespace corvane::testing {
namespace {

// Far below the 256 MiB the derivation maps, well above what the program
// needs to start.
const char kNoRoomForTheDerivation[] = "ulimit -v 131072;";
const std::string kOldConfig = "# hand-written\n[server]\nlisten_port = 1\n";

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> input;
  bool old_config;  // a server.toml is there before the run
};

TEST(FatalStop, UnobtainableWorkingMemoryStopsWith101AndWritesNothing) {
#ifdef CORVANE_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot start under a small address-space limit";
#else
  const Case cases[] = {
      {"gen-root from a file", {"gen-root", "mantra.txt"}, "", false},
      {"gen-root from stdin", {"gen-root", "-"}, "correct horse\n", false},
      {"bootstrap", {"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"}, "", false},
      {"bootstrap from stdin, public port",
       {"bootstrap", "-l", "h:1", "-p", "-", "--public-port", "443"},
       "correct horse\n",
       false},
      {"bootstrap --force over a file", {"bootstrap", "--force", "-l", "h:8443", "-p", "mantra.txt"}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("mantra.txt", kMantraFile);
    if (c.old_config) dir.write("server.toml", kOldConfig, 0640);
    const auto before = dir.entries();

    auto r = run_ctl(c.args, {.cwd = dir.path(), .input = c.input, .shell_prefix = kNoRoomForTheDerivation});
    EXPECT_EQ(r.status, 101) << r.err;
    EXPECT_EQ(r.out, "");
    // One line that names what failed and the system's reason, not an
    // ordinary error report.
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_FALSE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find("working memory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Cannot allocate memory (os error 12)"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before);
    if (c.old_config) {
      EXPECT_EQ(dir.read("server.toml"), kOldConfig);
      EXPECT_EQ(dir.mode("server.toml"), 0640);
    }
  }
#endif
}

// The same commands without the limit succeed, so the stop above comes from
// the memory and not from the arguments.
TEST(FatalStop, TheSameCommandsSucceedWithoutTheLimit) {
#ifdef CORVANE_UNDER_ASAN
  GTEST_SKIP() << "pairs with the limited run, which cannot run under AddressSanitizer";
#else
  TempDir dir;
  dir.write("mantra.txt", kMantraFile);
  auto gen = run_ctl({"gen-root", "mantra.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(gen.status, 0) << gen.err;
  auto boot = run_ctl({"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt"}, {.cwd = dir.path()});
  EXPECT_EQ(boot.status, 0) << boot.err;
  EXPECT_TRUE(dir.exists("server.toml"));
#endif
}

}  // namespace
}  // namespace corvane::testing
