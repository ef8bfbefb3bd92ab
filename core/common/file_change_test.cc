/*
 * Runs replace_files on real files in a temporary directory, first where every replacement
 * succeeds, then where the second of two fails. Contents and directory entries are compared
 * afterwards, and modes too in the first test. The failing cases change process-wide state, the
 * SIGXFSZ handler and in one case the file size limit, so they must restore it before judging the
 * result.
 */
#include "core/common/file_change.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

// KeepExisting carries 0640 over and OwnerOnly narrows 0644 to 0600; the third file has no old
// mode to keep, so it stays at the 0600 its temporary was created with.
TEST(ReplaceFiles, ReplacesEveryFileWithItsModePolicy) {
  TempDir dir;
  dir.write("server.toml", "old\n", 0640);
  dir.write("a.client.toml", "old key\n", 0644);
  const std::string big(100000, 'x');
  const FileReplacement writes[] = {{dir.file("server.toml"), "new\n", ModePolicy::KeepExisting},
                                    {dir.file("a.client.toml"), big, ModePolicy::OwnerOnly},
                                    {dir.file("b.client.toml"), "fresh\n", ModePolicy::KeepExisting}};
  ASSERT_TRUE(replace_files(writes).has_value());
  EXPECT_EQ(dir.read("server.toml"), "new\n");
  EXPECT_EQ(dir.read("a.client.toml"), big);
  EXPECT_EQ(dir.read("b.client.toml"), "fresh\n");
  EXPECT_EQ(dir.mode("server.toml"), 0640);
  EXPECT_EQ(dir.mode("a.client.toml"), 0600);
  EXPECT_EQ(dir.mode("b.client.toml"), 0600);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.client.toml", "b.client.toml", "server.toml"}));
}

// A failure on a later file leaves the earlier ones as they were: nothing is
// renamed before every temporary is written.
TEST(ReplaceFiles, FailureOnALaterFileChangesNone) {
  struct Case {
    const char* name;
    bool directory_in_place;  // else the second file exceeds the size limit
    const char* error;
  } cases[] = {{"directory in the second file's place", true, "it is a directory"},
               {"second file too large to write", false, "File too large (os error 27)"}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("server.toml", "old\n", 0640);
    if (c.directory_in_place) {
      ASSERT_EQ(::mkdir(dir.file("a.client.toml").c_str(), 0700), 0);
    }
    // 8192 bytes overrun the 4096 limit set below, while the 4 bytes of the first file fit, so its
    // temporary is already written when the second fails.
    const std::string second(c.directory_in_place ? 10 : 8192, 'k');
    const FileReplacement writes[] = {{dir.file("server.toml"), "new\n", ModePolicy::KeepExisting},
                                      {dir.file("a.client.toml"), second, ModePolicy::OwnerOnly}};

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG (27)
    // instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (!c.directory_in_place) {
      rlimit small = saved;
      // Only the soft limit drops, so it can be raised again without privilege.
      small.rlim_cur = 4096;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    auto written = replace_files(writes);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_TRUE(written.error().message.ends_with(c.error)) << c.name << ": " << written.error().message;
    EXPECT_EQ(dir.read("server.toml"), "old\n") << c.name;
    std::vector<std::string> expected{"server.toml"};
    if (c.directory_in_place) expected.insert(expected.begin(), "a.client.toml");
    EXPECT_EQ(dir.entries(), expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane
