// Files that are not what they seem: a client file that is a link or a
// file of another kind, server.toml naming a device or a FIFO, ACLs and extended
// attributes across a rewrite, server.toml bind-mounted on its own, an
// interrupted in-place update, memory running out, and the process's
// memory kept from core dumps and other processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bind_mount.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string& server_toml() { return kBareServer; }

// The peer written by hand; `enabled` is "true" or "false".
std::string lab_entry(const std::string& enabled) {
  return entry("lab", std::string(64, 'c'), "10.10.0.10", enabled == "true");
}

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

mode_t file_type(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Bounded, so a run that would block on a FIFO fails the test instead of
// hanging it.
RunResult run_bounded(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> full{"-s", "KILL", "30", ctl_path()};
  full.insert(full.end(), args.begin(), args.end());
  return run_program("/usr/bin/timeout", full, {.cwd = cwd});
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Files of every other kind that can stand where a file is expected.
enum class Kind { SymlinkToServerToml, SymlinkOutside, DanglingSymlink, Fifo, Socket, CharDevice };

struct Made {
  bool ok;
  std::string why;
};

Made make_odd_file(const TempDir& dir, const std::string& name, Kind kind, const TempDir& outside) {
  const std::string path = dir.file(name);
  switch (kind) {
    case Kind::SymlinkToServerToml:
      return {::symlink("server.toml", path.c_str()) == 0, "symlink"};
    case Kind::SymlinkOutside:
      outside.write("victim", "precious\n");
      return {::symlink(outside.file("victim").c_str(), path.c_str()) == 0, "symlink"};
    case Kind::DanglingSymlink:
      return {::symlink(outside.file("created-outside").c_str(), path.c_str()) == 0, "symlink"};
    case Kind::Fifo:
      return {::mkfifo(path.c_str(), 0644) == 0, "mkfifo"};
    case Kind::Socket: {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) return {false, "socket path too long"};
      path.copy(addr.sun_path, path.size());
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      return {bound, "bind"};
    }
    case Kind::CharDevice:
      // A copy of /dev/zero inside the test's own directory.
      return {::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0, "mknod (needs privilege)"};
  }
  return {false, "?"};
}

TEST(HostileFiles, AClientFileThatIsNotARegularFileIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    Kind kind;
    const char* what;
  } cases[] = {{Kind::SymlinkToServerToml, "a symbolic link"}, {Kind::SymlinkOutside, "a symbolic link"},
               {Kind::DanglingSymlink, "a symbolic link"},    {Kind::Fifo, "a FIFO"},
               {Kind::Socket, "a socket"},                     {Kind::CharDevice, "a character device"}};
  for (const Case& c : cases) {
    TempDir dir, outside;
    dir.write("server.toml", server_toml(), 0640);
    const Made made = make_odd_file(dir, "evil.client.toml", c.kind, outside);
    if (!made.ok) {
      std::printf("skipped %s: %s failed\n", c.what, made.why.c_str());
      continue;
    }
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(c.kind)));
    const mode_t type_before = file_type(dir.file("evil.client.toml"));
    const auto entries_before = dir.entries();
    const auto outside_before = outside.entries();

    RunResult r = run_bounded({"add-client", "evil"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: Refusing to write evil.client.toml: it is ") + c.what + "\n");
    EXPECT_EQ(dir.read("server.toml"), server_toml());
    EXPECT_EQ(dir.mode("server.toml"), 0640);
    EXPECT_EQ(file_type(dir.file("evil.client.toml")), type_before);
    EXPECT_EQ(dir.entries(), entries_before);
    EXPECT_EQ(outside.entries(), outside_before);
    if (c.kind == Kind::SymlinkOutside) {
      EXPECT_EQ(outside.read("victim"), "precious\n");
    }

    // Reading one back never follows it or waits on it either.
    RunResult shown = run_bounded({"show-client", "evil"}, dir.path());
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, std::string("Error: Failed to read evil.client.toml\n\nCaused by:\n    it is ") + c.what +
                             ", not a regular file\n");
  }
}

TEST(HostileFiles, ServerTomlNamingAFifoDeviceOrSocketIsRefusedAndNeverReplaced) {
  struct Case {
    Kind kind;
    bool through_link;
    const char* what;
  } cases[] = {{Kind::Fifo, false, "a FIFO"},
               {Kind::Fifo, true, "a FIFO"},
               {Kind::CharDevice, true, "a character device"},
               {Kind::Socket, false, "a socket"}};
  for (const Case& c : cases) {
    TempDir dir, outside;
    const std::string name = c.through_link ? "odd" : "server.toml";
    const Made made = make_odd_file(dir, name, c.kind, outside);
    if (!made.ok) {
      std::printf("skipped %s: %s failed\n", c.what, made.why.c_str());
      continue;
    }
    if (c.through_link) {
      ASSERT_EQ(::symlink("odd", dir.file("server.toml").c_str()), 0);
    }
    SCOPED_TRACE(std::string(c.what) + (c.through_link ? " through a link" : ""));
    dir.write("mantra.txt", "correct horse\n");
    const std::string odd = dir.file(name);
    const mode_t type_before = file_type(odd);
    const std::string read_error =
        std::string("Error: Failed to read server.toml\n\nCaused by:\n    it is ") + c.what + ", not a regular file\n";

    struct Run {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } runs[] = {
        {{"bootstrap", "-l", "vpn.example.org:8443", "-p", "mantra.txt", "--force"},
         1,
         "",
         std::string("Error: Refusing to write server.toml: it is ") + c.what + "\n"},
        {{"add-client", "alice"}, 1, "", read_error},
        {{"list-clients"}, 1, "", read_error},
        {{"disable-client", "alice"}, 1, "", read_error},
        {{"verify-root", "-p", "mantra.txt"}, 1, "", read_error},
        // push reports an unreadable file on its own line, as for a missing one.
        {{"push", "--url", "http://127.0.0.1:9/sync"}, 0, "❌ Could not read server.toml\n", ""},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.args.front());
      RunResult r = run_bounded(run.args, dir.path());
      EXPECT_EQ(r.status, run.status);
      EXPECT_EQ(r.out, run.out);
      EXPECT_EQ(r.err, run.err);
      EXPECT_EQ(file_type(odd), type_before);
      if (c.through_link) {
        EXPECT_EQ(link_target(dir.file("server.toml")), "odd");
      }
    }
    std::vector<std::string> expected{"mantra.txt", name};
    if (c.through_link) expected.push_back("server.toml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
  }
}

// A read ACL for the server's own user and extended attributes survive
// every rewrite of server.toml.
TEST(HostileFiles, RewritesKeepAclsAndExtendedAttributes) {
  TempDir dir;
  dir.write("server.toml", server_toml() + lab_entry("true"), 0640);
  const std::string path = dir.file("server.toml");
  if (::setxattr(path.c_str(), "user.corvane.test", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  RunResult acl = run_program("/usr/bin/setfacl", {"-m", "u:nobody:r", path});
  if (acl.status != 0) GTEST_SKIP() << "setfacl: " << acl.err;
  const std::string acl_before = run_program("/usr/bin/getfacl", {"-c", path}).out;
  ASSERT_NE(acl_before.find("user:nobody:r--"), std::string::npos) << acl_before;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add-client", "alice"}, {"disable-client", "lab"}, {"enable-client", "lab"}}) {
    SCOPED_TRACE(args.front());
    RunResult r = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_program("/usr/bin/getfacl", {"-c", path}).out, acl_before);
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.corvane.test", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
  // The client file is the owner's alone, whatever the directory says.
  EXPECT_EQ(dir.mode("alice.client.toml"), 0600);
  EXPECT_EQ(run_program("/usr/bin/getfacl", {"-c", dir.file("alice.client.toml")}).out.find("nobody"), std::string::npos);
}

// A file of the server's group, edited by its owner: the rewrite keeps the
// group, or the server could no longer read it.
TEST(HostileFiles, ARewriteKeepsTheGroupWhenOnlyTheGroupDiffers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  constexpr gid_t kGroup = 65534;
  ASSERT_NE(::getegid(), kGroup);
  TempDir dir;
  dir.write("server.toml", server_toml() + lab_entry("true"), 0640);
  ASSERT_EQ(::chown(dir.file("server.toml").c_str(), ::geteuid(), kGroup), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"add-client", "alice"}, {"disable-client", "lab"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("server.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A directory's default ACL does not creep into a file that had no ACL.
TEST(HostileFiles, ARewriteAddsNoAclTheFileDidNotHave) {
  TempDir dir;
  dir.write("server.toml", server_toml(), 0600);
  RunResult acl = run_program("/usr/bin/setfacl", {"-d", "-m", "u:nobody:rw", dir.path()});
  if (acl.status != 0) GTEST_SKIP() << "setfacl: " << acl.err;
  ASSERT_EQ(run_ctl({"add-client", "alice"}, {.cwd = dir.path()}).status, 0);
  EXPECT_EQ(run_program("/usr/bin/getfacl", {"-c", dir.file("server.toml")}).out.find("nobody"), std::string::npos);
  EXPECT_EQ(dir.mode("server.toml"), 0600);
}

// server.toml bind-mounted on its own, as a container gets it: it cannot be
// renamed over, so it is written in place, and nothing is left beside it.
TEST(HostileFiles, ABindMountedServerTomlIsUpdatedInPlace) {
  TempDir dir, host;
  host.write("server.toml", server_toml() + lab_entry("true"), 0640);
  dir.write("server.toml", "placeholder\n", 0600);
  BindMount mount(host.file("server.toml"), dir.file("server.toml"));
  if (!mount.ok) GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);

  RunResult added = run_ctl({"add-client", "alice"}, {.cwd = dir.path()});
  ASSERT_EQ(added.status, 0) << added.err;
  RunResult disabled = run_ctl({"disable-client", "lab"}, {.cwd = dir.path()});
  ASSERT_EQ(disabled.status, 0) << disabled.err;

  const std::string text = host.read("server.toml");
  EXPECT_TRUE(text.starts_with(server_toml() + lab_entry("false") + "\n[[peers]]\npeer_id = \"alice\"\n")) << text;
  EXPECT_EQ(dir.read("server.toml"), text);
  EXPECT_EQ(host.mode("server.toml"), 0640);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alice.client.toml", "server.toml", "server.toml.journal"}));
  RunResult listed = run_ctl({"list-clients"}, {.cwd = dir.path()});
  EXPECT_EQ(listed.status, 0) << listed.err;
}

// A run killed while copying in place leaves the whole new text in
// ".server.toml.in-place"; the next writer finishes the copy first.
TEST(HostileFiles, TheNextWriterFinishesAnInterruptedInPlaceUpdate) {
  TempDir dir;
  const std::string intended = server_toml() + lab_entry("true");
  dir.write(".server.toml.in-place", intended, 0640);
  dir.write("server.toml", intended.substr(0, intended.size() / 2), 0640);  // half copied

  RunResult r = run_ctl({"disable-client", "lab"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("server.toml"), server_toml() + lab_entry("false"));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
}

TEST(HostileFiles, RunningOutOfMemoryIsAFatalStopWithoutACore) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator reports exhaustion itself";
  TempDir dir;
  // Big enough that reading and parsing it cannot fit under the limit.
  {
    std::ofstream big(dir.file("server.toml"));
    big << server_toml();
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    for (int i = 0; i < 100000; ++i) big << line;
  }
  const std::string before = dir.read("server.toml");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"gen-root", "/dev/zero"}}, {{"add-client", "alice"}}, {{"disable-client", "alice"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // A core limit that would let a crash leave a core file here.
    RunResult r = run_ctl(c.args, {.cwd = dir.path(), .shell_prefix = "ulimit -c unlimited; ulimit -v 100000;"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Out of memory\n");
    EXPECT_EQ(dir.read("server.toml"), before);
  }
  for (const std::string& name : dir.entries()) EXPECT_FALSE(name.starts_with("core")) << name;
}

// No core file and no access by other processes of the same user: the
// kernel hands the files in /proc/PID of a process that is not dumpable to
// root.
TEST(HostileFiles, TheProcessIsNotDumpable) {
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  const bool as_root = ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::close(to_child[1]);
    // As root the owner would be root either way: run as nobody.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    ::execl(ctl_path().c_str(), ctl_path().c_str(), "gen-root", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  const std::string proc = "/proc/" + std::to_string(pid);
  // Waits for the exec and for the program to reach its first statement,
  // however long a busy machine takes to get there.
  bool hidden = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hidden && std::chrono::steady_clock::now() < deadline) {
    struct stat st{};
    std::ifstream cmdline(proc + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("gen-root") != std::string::npos && ::stat((proc + "/status").c_str(), &st) == 0 &&
        st.st_uid == 0) {
      hidden = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::kill(pid, SIGKILL);
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(hidden) << proc << "/status stayed owned by the process's own user";
}

}  // namespace
}  // namespace corvane::testing
