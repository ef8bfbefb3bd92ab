/*
 * Runs the URL joining, the two follow-up steps and run_push, the latter three against a local
 * HTTP server, and compares the printed lines and the received requests. run_in captures what a
 * step prints by redirecting the standard output descriptor, and changes directory so that
 * relative paths such as "server.toml" resolve there. Both the descriptor and the working
 * directory belong to the whole process, so steps cannot run side by side in it.
 */
#include "corvane-ctl/control_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::CannedReply;
using testing::HttpServer;
using testing::TempDir;

// Matching is a plain, case-sensitive suffix test. "/RELOAD", "/xreload", a trailing slash or a
// trailing "?" each miss "/reload", so the path is appended, after trailing slashes are removed.
TEST(JoinControlUrl, AppendsThePathUnlessItIsAlreadyThere) {
  struct Case {
    const char* control_url;
    const char* path;
    const char* joined;
  } cases[] = {
      {"http://127.0.0.1:3001", "/reload", "http://127.0.0.1:3001/reload"},
      {"http://127.0.0.1:3001", "/sync", "http://127.0.0.1:3001/sync"},
      {"http://127.0.0.1:3001/", "/reload", "http://127.0.0.1:3001/reload"},
      {"http://127.0.0.1:3001///", "/sync", "http://127.0.0.1:3001/sync"},
      {"http://h/api/reload", "/reload", "http://h/api/reload"},
      {"http://h/api/reload", "/sync", "http://h/api/reload/sync"},
      {"http://h/api/reload/", "/reload", "http://h/api/reload/reload"},
      {"http://h/RELOAD", "/reload", "http://h/RELOAD/reload"},
      {"http://h/xreload", "/reload", "http://h/xreload/reload"},
      {"http://h/x/reload?", "/reload", "http://h/x/reload?/reload"},
      {"", "/sync", "/sync"},
      {"/", "/reload", "/reload"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_control_url(c.control_url, c.path), c.joined) << c.control_url;
}

// Runs `step` in `dir` with standard output captured.
std::string run_in(const TempDir& dir, const std::function<void()>& step) {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd failed");
  const std::string capture = dir.file(".stdout");
  int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Keeps the real standard output for later. The flush that follows pushes out text buffered so
  // far, which could otherwise land in the capture file.
  int saved = ::dup(STDOUT_FILENO);
  ::fflush(stdout);
  ::dup2(fd, STDOUT_FILENO);
  if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
  step();
  if (::chdir(cwd) != 0) throw std::runtime_error("chdir failed");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  // print_line writes with writev and buffers nothing, so the file already holds the step's lines.
  std::string out = dir.read(".stdout");
  ::unlink(capture.c_str());
  return out;
}

// The leading comment and the blank line could get lost in a parse and rewrite, so an equal body
// shows that the file was sent as it stands.
const std::string kConfig = "# kept as written\n[server]\npublic_addr = \"vpn.example\"\n\n[[peers]]\npeer_id = \"new\"\n";

TEST(FollowUps, ReloadThenSyncToTheSameBase) {
  TempDir dir;
  dir.write("server.toml", kConfig);
  struct Case {
    std::string base_path;  // after the server's address
    const char* reload_target;
    const char* sync_target;
  } cases[] = {
      {"", "/reload", "/sync"},
      {"/", "/reload", "/sync"},
      {"/reload", "/reload", "/reload/sync"},
      {"/reload/", "/reload/reload", "/reload/sync"},
      {"/api/sync", "/api/sync/reload", "/api/sync"},
  };
  // Both steps get the same base: for "/reload" the first keeps it and the second yields
  // "/reload/sync".
  for (const Case& c : cases) {
    // The replies are used in order; the 204 has no body and is accepted by its status alone.
    HttpServer server({CannedReply{204, "No Content", {}, ""}, CannedReply{200, "OK", {}, "{}"}});
    const std::string control_url = server.url(c.base_path);
    std::string out = run_in(dir, [&] {
      reload_after_enrolment(control_url);
      sync_after_enrolment("server.toml", control_url);
    });
    EXPECT_EQ(out,
              "🔄 Requesting server reload...\n✅ Server reloaded\n"
              "🔄 Syncing config to server...\n✅ Server synced\n")
        << control_url;
    auto requests = server.requests();
    // Stops the test on a wrong count, because the checks below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.reload_target);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, c.sync_target);
    EXPECT_EQ(requests[1].body, kConfig);
    // The file goes out without a media type.
    EXPECT_FALSE(requests[1].has_header("Content-Type"));
  }
}

TEST(FollowUps, RefusalsAreWarningsWithTheFixedPhrase) {
  TempDir dir;
  dir.write("server.toml", kConfig);
  // Neither the server's reason, such as "Nope", nor its body may be printed: the phrase comes
  // from the status number, and 599 has none.
  HttpServer server({CannedReply{404, "Nope", {}, "not printed"}, CannedReply{599, "Odd", {}, "not printed"}});
  std::string out = run_in(dir, [&] {
    reload_after_enrolment(server.url());
    sync_after_enrolment("server.toml", server.url());
  });
  EXPECT_EQ(out,
            "🔄 Requesting server reload...\n⚠️ Server reload returned status: 404 Not Found\n"
            "🔄 Syncing config to server...\n⚠️ Server sync returned status: 599 <unknown status code>\n");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FollowUps, SuccessEndsAt299) {
  TempDir dir;
  dir.write("server.toml", kConfig);
  struct Case {
    int status;
    const char* out;
  } cases[] = {
      {299, "🔄 Requesting server reload...\n✅ Server reloaded\n🔄 Syncing config to server...\n✅ Server synced\n"},
      {300,
       "🔄 Requesting server reload...\n⚠️ Server reload returned status: 300 Multiple Choices\n"
       "🔄 Syncing config to server...\n⚠️ Server sync returned status: 300 Multiple Choices\n"},
  };
  for (const Case& c : cases) {
    // The one reply answers both requests, so each status is tried on both steps.
    HttpServer server({CannedReply{c.status, "Whatever", {}, "not printed"}});
    std::string out = run_in(dir, [&] {
      reload_after_enrolment(server.url());
      sync_after_enrolment("server.toml", server.url());
    });
    EXPECT_EQ(out, c.out) << c.status;
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// push and the sync step send the file they are given, wherever it is.
TEST(ConfigurationPath, PushAndSyncSendTheGivenFile) {
  TempDir dir;
  dir.write("elsewhere.toml", kConfig);
  // This working directory holds no configuration file, so the sends work only if the given path
  // is used.
  TempDir cwd;
  HttpServer server;
  std::string out = run_in(cwd, [&] {
    sync_after_enrolment(dir.file("elsewhere.toml"), server.url());
    EXPECT_TRUE(run_push(dir.file("elsewhere.toml"), Push{server.url("/sync")}).has_value());
  });
  // One announcement for two sends: run_push prints just the outcome.
  EXPECT_EQ(out, "🔄 Syncing config to server...\n✅ Server synced\n✅ Server synced\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, kConfig);
  EXPECT_EQ(requests[1].body, kConfig);
}

TEST(FollowUps, TransportFailuresAndAnUnreadableFileAreLinesOnly) {
  TempDir dir;
  dir.write("server.toml", kConfig);
  // Nothing should be listening on this port, so both exchanges fail without an answer.
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  std::string out = run_in(dir, [&] {
    reload_after_enrolment(base);
    sync_after_enrolment("server.toml", base);
  });
  auto lines = testing::lines_of(out);
  // Four lines mean that the sync step ran although the reload had failed.
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "🔄 Requesting server reload...");
  // Compared as far as the last colon, which leaves the wording of the underlying cause open.
  EXPECT_TRUE(lines[1].starts_with("❌ Failed to contact server for reload: error sending request for url (" + base +
                                   "/reload): "))
      << lines[1];
  EXPECT_EQ(lines[2], "🔄 Syncing config to server...");
  EXPECT_TRUE(lines[3].starts_with("❌ Failed to contact server for sync: error sending request for url (" + base +
                                   "/sync): "))
      << lines[3];

  TempDir empty;
  HttpServer server;
  std::string no_file = run_in(empty, [&] { sync_after_enrolment("server.toml", server.url()); });
  EXPECT_EQ(no_file, "🔄 Syncing config to server...\n❌ Could not read server.toml\n");
  // The file is read before the server is contacted, so no request arrives.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvane
