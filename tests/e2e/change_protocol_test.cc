// Every writer changes files through one protocol: client files staged,
// server.toml replaced (the commit), then the staged files installed. A run
// that fails before the commit changes nothing, a killed run is completed
// or discarded by the next writer, no run destroys another entry's key, and
// what a run leaves is swept wherever it can lie.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bind_mount.h"
#include "tests/support/ctl_runs.h"
#include "tests/support/process.h"
#include "tests/support/recorded_journal.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

const std::string& kServer = kBareServer;

// Whether every entry's client file holds the entry's key, as check sees it.
bool client_file_matches(const TempDir& dir) {
  RunResult checked = ctl(dir, {"check", "--json"});
  return checked.out.find("\"ok\"") != std::string::npos &&
         checked.out.find("client-key-mismatch") == std::string::npos &&
         checked.out.find("missing-client-file") == std::string::npos;
}

std::vector<std::string> hidden_entries(const TempDir& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.entries())
    if (name.starts_with(".")) hidden.push_back(name);
  return hidden;
}

// A commit that fails (a read-only or full file system, an immutable file)
// leaves every file as it was: the stored key of the peer and no key of a
// peer that was never enrolled.
TEST(ChangeProtocol, ACommitThatFailsChangesNothing) {
  for (const char* err : {"30" /* EROFS */, "28" /* ENOSPC */, "1" /* EPERM */}) {
    TempDir dir;
    dir.write("server.toml", kServer, 0640);
    ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
    const std::string config = dir.read("server.toml"), client = dir.read("alice.client.toml");
    const std::string journal = dir.read("server.toml.journal");

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"add-client", "alice"}, {"add-client", "newname"}, {"rekey-client", "alice"},
             {"remove-client", "alice"}, {"disable-client", "alice"}}) {
      RunResult r = ctl_failing(dir, std::string("rename server.toml ") + err, args);
      EXPECT_EQ(r.status, 1) << args[0] << " " << err;
      EXPECT_TRUE(r.err.starts_with("Error: Failed to write server.toml\n")) << r.err;
      EXPECT_EQ(dir.read("server.toml"), config) << args[0];
      EXPECT_EQ(dir.read("alice.client.toml"), client) << args[0];
      EXPECT_EQ(dir.read("server.toml.journal"), journal) << args[0];
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alice.client.toml", "server.toml", "server.toml.journal"}))
          << args[0] << " " << err;
    }
  }
}

// Killed after the commit, before the client file is in place: the next
// writer installs it; killed before the commit: the next writer discards it.
TEST(ChangeProtocol, TheNextWriterCompletesOrDiscardsAKilledChange) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);

  // Before the commit: nothing changed.
  const std::string config = dir.read("server.toml"), client = dir.read("alice.client.toml");
  for (const char* command : {"add-client", "rekey-client", "remove-client"}) {
    EXPECT_EQ(ctl_failing(dir, "rename server.toml KILL", {command, "alice"}).status, 128 + SIGKILL);
    ASSERT_EQ(ctl(dir, {"disable-client", "alice"}).status, 0);
    ASSERT_EQ(ctl(dir, {"enable-client", "alice"}).status, 0);
    EXPECT_EQ(dir.read("server.toml"), config) << command;
    EXPECT_EQ(dir.read("alice.client.toml"), client) << command;
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{}) << command;
  }

  // After the commit: the change is completed.
  EXPECT_EQ(ctl_failing(dir, "rename alice.client.toml KILL", {"rekey-client", "alice"}).status, 128 + SIGKILL);
  EXPECT_NE(dir.read("server.toml"), config);
  ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
  EXPECT_TRUE(client_file_matches(dir)) << ctl(dir, {"check"}).out;
  EXPECT_NE(dir.read("alice.client.toml"), client);

  EXPECT_EQ(ctl_failing(dir, "unlink alice.client.toml KILL", {"remove-client", "alice"}).status, 128 + SIGKILL);
  ASSERT_TRUE(dir.exists("alice.client.toml"));
  ASSERT_EQ(ctl(dir, {"disable-client", "bob"}).status, 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bob.client.toml", "server.toml", "server.toml.journal"}));
}

// A staged name holds the whole text or is not there: a run killed before
// its staged file is renamed to that name leaves only the temporary it was
// written under, which check reports and the next writer removes; a run
// whose rename fails leaves nothing.
TEST(ChangeProtocol, AStagedFileIsWholeOrNotThere) {
  struct Case {
    std::vector<std::string> args;
    std::string staged;
  } cases[] = {
      {{"add-client", "bob"}, ".bob.client.toml.staged"},
      {{"rekey-client", "alice"}, ".alice.client.toml.staged"},
      {{"rename-client", "alice", "carol"}, ".carol.client.toml.staged"},
      {{"remove-client", "alice"}, ".alice.client.toml.remove"},
      {{"refresh-clients"}, ".alice.client.toml.staged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
    // Gives refresh-clients a file to rewrite.
    std::string moved = kServer;
    moved.replace(moved.find("vpn.example.org"), 15, "vpn.example.net");
    if (c.args[0] == "refresh-clients") dir.write("server.toml", moved + dir.read("server.toml").substr(kServer.size()));
    const std::string config = dir.read("server.toml"), client = dir.read("alice.client.toml");

    // A rename that fails (a full disk) takes its temporary with it.
    EXPECT_EQ(ctl_failing(dir, "rename " + c.staged + " 28", c.args).status, 1);
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    EXPECT_EQ(dir.read("server.toml"), config);

    EXPECT_EQ(ctl_failing(dir, "rename " + c.staged + " KILL", c.args).status, 128 + SIGKILL);
    const std::vector<std::string> left = hidden_entries(dir);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    const std::string temporary = left[0];
    // ".FILE.tmp-XXXXXX" of the client file FILE the staged name stands for.
    const std::string file = c.staged.substr(1, c.staged.size() - std::string_view(".staged").size() - 1);
    EXPECT_TRUE(temporary.starts_with("." + file + ".tmp-") && temporary.size() == file.size() + 12) << temporary;
    EXPECT_EQ(dir.mode(temporary), 0600);
    EXPECT_EQ(dir.read("server.toml"), config);
    EXPECT_EQ(dir.read("alice.client.toml"), client);
    const std::string checked = ctl(dir, {"check"}).out;
    EXPECT_NE(checked.find("'" + temporary + "' is the temporary file of a run that did not finish"),
              std::string::npos)
        << checked;

    ASSERT_EQ(ctl(dir, {"disable-client", "alice"}).status, 0);
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    EXPECT_EQ(dir.read("alice.client.toml"), client);
  }
}

// The empty peer id is a peer id like any other: its interrupted rekey is
// completed too.
TEST(ChangeProtocol, AnInterruptedRekeyOfTheEmptyPeerIdIsCompleted) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", ""}).status, 0);
  EXPECT_EQ(ctl_failing(dir, "rename .client.toml KILL", {"rekey-client", ""}).status, 128 + SIGKILL);
  ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
  EXPECT_TRUE(client_file_matches(dir)) << ctl(dir, {"check"}).out;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{".client.toml", "bob.client.toml", "server.toml", "server.toml.journal"}));
}

// An earlier version staged a rekey as ".PEER.rekey.toml": for the empty
// peer id that is "..rekey.toml", and it is completed like any other.
TEST(ChangeProtocol, AnEarlierVersionsStagedRekeyOfTheEmptyPeerIdIsCompleted) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", ""}).status, 0);
  const std::string old_client = dir.read(".client.toml");
  ASSERT_EQ(ctl(dir, {"rekey-client", ""}).status, 0);
  const std::string new_client = dir.read(".client.toml");
  ASSERT_NE(new_client, old_client);
  dir.write(".client.toml", old_client, 0600);
  dir.write("..rekey.toml", new_client, 0600);
  ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
  EXPECT_EQ(dir.read(".client.toml"), new_client);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{".client.toml", "bob.client.toml", "server.toml", "server.toml.journal"}));
}

// A file marked for deletion is deleted only if, at that moment, it still
// holds the key it was marked for: one put there by an outside writer after
// the mark (here, a file holding bob's key) stays, whether the run that
// marked it deletes it or the writer after a kill does.
TEST(ChangeProtocol, AMarkedFileIsDeletedOnlyWhileItHoldsItsKey) {
  for (const std::string& when : {std::string("STOP"), std::string("KILL")}) {
    SCOPED_TRACE(when);
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    const std::string other = dir.read("bob.client.toml");
    if (when == "STOP") {
      // Stopped at its commit point, after the mark; the file is swapped,
      // then the run goes on.
      const std::vector<std::string> env =
          preloaded(CORVANE_FAIL_CALL_SHIM, {"CORVANE_TEST_FAIL=rename server.toml STOP"});
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
        ::execl(ctl_path().c_str(), ctl_path().c_str(), "remove-client", "alice", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      ASSERT_TRUE(dir.exists(".alice.client.toml.remove"));
      dir.write("alice.client.toml", other, 0600);
      ::kill(pid, SIGCONT);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      EXPECT_EQ(ctl_failing(dir, "unlink alice.client.toml KILL", {"remove-client", "alice"}).status, 128 + SIGKILL);
      ASSERT_TRUE(dir.exists(".alice.client.toml.remove"));
      dir.write("alice.client.toml", other, 0600);
      ASSERT_EQ(ctl(dir, {"add-client", "carol"}).status, 0);
    }
    EXPECT_EQ(dir.read("alice.client.toml"), other);
    EXPECT_FALSE(dir.exists(".alice.client.toml.remove"));
    EXPECT_EQ(dir.read("server.toml").find("peer_id = \"alice\""), std::string::npos);
  }
}

// A client file that cannot be deleted (bind-mounted here; immutable would
// do the same) blocks no other change: writers go on with a line naming it,
// check reports it as an error until it settles, and once it can be
// deleted the next writer settles it.
TEST(ChangeProtocol, AFileThatCannotBeDeletedBlocksNoOtherChange) {
  for (const std::vector<std::string>& change :
       std::vector<std::vector<std::string>>{{"remove-client", "alice"}, {"rename-client", "alice", "alice2"}}) {
    SCOPED_TRACE(change[0]);
    TempDir dir;
    dir.write("server.toml", kServer);
    ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    auto mount = std::make_unique<BindMount>(dir.file("alice.client.toml"), dir.file("alice.client.toml"));
    if (!mount->ok) GTEST_SKIP() << "bind mounts are not permitted here";

    RunResult r = ctl(dir, change);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("server.toml was changed, but alice.client.toml could not be"), std::string::npos) << r.err;
    const std::string cause =
        "Failed to complete the interrupted change of alice.client.toml: Device or resource busy (os error 16)";
    for (const std::vector<std::string>& other : std::vector<std::vector<std::string>>{
             {"add-client", "carol"}, {"disable-client", "bob"}, {"expire"}, {"set-client", "bob", "--note", "n"}}) {
      r = ctl(dir, other);
      EXPECT_EQ(r.status, 0) << other[0] << ": " << r.err;
      EXPECT_EQ(r.err, "⚠️ " + cause + "; the next change tries again\n") << other[0];
    }
    r = ctl(dir, {"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("❌ " + cause + " ('.alice.client.toml.unsettled'); every change tries again until it is "
                         "settled\n"),
              std::string::npos)
        << r.out;

    mount.reset();
    r = ctl(dir, {"add-client", "dave"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(dir.exists("alice.client.toml"));
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    EXPECT_EQ(ctl(dir, {"check"}).status, 0);
  }
}

// A rename killed after its commit, and the writer settling it killed too:
// the new client file is installed before the old one is deleted, so the
// key is in a client file at every moment, and a rename undone by hand
// then finds the old file as it was.
TEST(ChangeProtocol, SettlingInstallsBeforeItDeletes) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "a"}).status, 0);
  const std::string before = dir.read("server.toml"), client = dir.read("a.client.toml");
  EXPECT_EQ(ctl_failing(dir, "rename b.client.toml KILL", {"rename-client", "a", "b"}).status, 128 + SIGKILL);
  ASSERT_TRUE(dir.exists(".b.client.toml.staged"));
  ASSERT_TRUE(dir.exists(".a.client.toml.remove"));
  EXPECT_EQ(ctl_failing(dir, "rename b.client.toml KILL", {"add-client", "c"}).status, 128 + SIGKILL);
  EXPECT_EQ(dir.read("a.client.toml"), client);

  dir.write("server.toml", before);  // the rename undone by hand
  ASSERT_EQ(ctl(dir, {"add-client", "c"}).status, 0);
  EXPECT_EQ(dir.read("a.client.toml"), client);
  EXPECT_FALSE(dir.exists("b.client.toml"));
  EXPECT_TRUE(client_file_matches(dir)) << ctl(dir, {"check"}).out;
}

// set-endpoint and rotate-root rewrite every client file as part of their
// change: staged before server.toml is replaced. A failure or kill once the
// first file is staged leaves everything as it was (and nothing behind once
// the next writer ran); one after the commit still reports the change (the
// new identity included) and is completed by the next writer.
TEST(ChangeProtocol, AServerChangeStagesTheClientFilesItRewrites) {
  const std::vector<std::vector<std::string>> changes = {{"set-endpoint", "gw2.example.org:9443"},
                                                         {"rotate-root", "-p", "mantra.txt"}};
  for (const auto& change : changes) {
    for (const std::string fault : {"rename .b.client.toml.staged 28", "rename .b.client.toml.staged KILL",
                                    "rename b.client.toml 5", "rename b.client.toml KILL"}) {
      SCOPED_TRACE(change[0] + ", " + fault);
      TempDir dir;
      dir.write("server.toml", kServer, 0600);
      dir.write("mantra.txt", "a brand new mantra\n");
      for (const char* id : {"a", "b", "c"}) ASSERT_EQ(ctl(dir, {"add-client", id}).status, 0);
      const std::string config = dir.read("server.toml");
      const std::string client_a = dir.read("a.client.toml");
      const bool after_commit = !fault.starts_with("rename .");
      const bool killed = fault.ends_with("KILL");

      RunResult r = ctl_failing(dir, fault, change);
      if (killed) {
        EXPECT_EQ(r.status, 128 + SIGKILL);
      } else {
        EXPECT_EQ(r.status, 1);
        const std::string what = after_commit ? "Error: server.toml was changed, but b.client.toml could not be"
                                              : "Error: Failed to write .b.client.toml.staged";
        EXPECT_TRUE(r.err.starts_with(what)) << r.err;
        if (after_commit && change[0] == "rotate-root") {
          EXPECT_NE(r.out.find("✅ Updated server.toml: root identity "), std::string::npos) << r.out;
        }
      }
      EXPECT_EQ(dir.read("server.toml") == config, !after_commit);
      if (!after_commit) {
        EXPECT_EQ(dir.read("a.client.toml"), client_a);
      }

      // The next writer completes or discards it; every client file then
      // carries what server.toml says.
      ASSERT_EQ(ctl(dir, {"add-client", "d"}).status, 0);
      RunResult checked = ctl(dir, {"check"});
      EXPECT_EQ(checked.status, 0) << checked.out;
      EXPECT_EQ(checked.out.find("stale"), std::string::npos) << checked.out;
      EXPECT_EQ(dir.read("a.client.toml") == client_a, !after_commit);
      EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    }
  }
}

// Two entries of one id (add-client twice): the client file holds the
// second one's key, and re-keying the first must not destroy it.
TEST(ChangeProtocol, RekeyNeverOverwritesAClientFileHoldingAnotherEntrysKey) {
  TempDir dir;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "lab"}).status, 0);
  ASSERT_EQ(ctl(dir, {"add-client", "lab"}).status, 0);
  const std::string config = dir.read("server.toml"), client = dir.read("lab.client.toml");

  RunResult r = ctl(dir, {"rekey-client", "lab", "--ip", "10.10.0.10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Refusing to overwrite lab.client.toml: it holds the key of peer 'lab' (IP 10.10.0.11)\n");
  EXPECT_EQ(dir.read("server.toml"), config);
  EXPECT_EQ(dir.read("lab.client.toml"), client);
  // The entry the file belongs to is re-keyed as before.
  EXPECT_EQ(ctl(dir, {"rekey-client", "lab", "--ip", "10.10.0.11"}).status, 0);
}

// server.toml linked from another directory: what a killed run leaves in
// the current directory is swept there too.
TEST(ChangeProtocol, LeftoversAreSweptInTheCurrentDirectoryWhenServerTomlIsALink) {
  TempDir dir, conf;
  conf.write("server.toml", kServer);
  ASSERT_EQ(::symlink(conf.file("server.toml").c_str(), dir.file("server.toml").c_str()), 0);
  ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
  // An earlier version's temporary holding a private key, and a killed run's
  // staged file.
  dir.write(".alice.client.toml.tmp-Ab12Cd", dir.read("alice.client.toml"), 0600);
  EXPECT_EQ(ctl_failing(dir, "rename server.toml KILL", {"add-client", "bob"}).status, 128 + SIGKILL);
  EXPECT_FALSE(hidden_entries(dir).empty());

  ASSERT_EQ(ctl(dir, {"disable-client", "alice"}).status, 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alice.client.toml", "server.toml"}));
  // The journal lies beside the file the link names; the killed run's line
  // never got there.
  EXPECT_EQ(conf.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
  EXPECT_EQ(recorded_actions(read_recorded_journal(conf.file("server.toml.journal"))),
            (std::vector<std::string>{"add-client: add", "disable-client: disable"}));
}

// Names of the program's own making are taken only when they are regular
// files: a directory there does not stop writers, a link there is not
// followed or deleted.
TEST(ChangeProtocol, OnlyRegularFilesAreTakenForStagedFiles) {
  TempDir dir, outside;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "b"}).status, 0);
  outside.write("victim", "precious\n");
  ASSERT_EQ(::mkdir(dir.file(".b.client.toml.staged").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), dir.file(".b.rekey.toml").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), dir.file(".b.client.toml.remove").c_str()), 0);
  ASSERT_EQ(ctl(dir, {"add-client", "c"}).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add-client", "d"}, {"disable-client", "b"}, {"rekey-client", "c"}, {"remove-client", "d"}}) {
    RunResult r = ctl(dir, args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(outside.read("victim"), "precious\n");
  EXPECT_EQ(hidden_entries(dir),
            (std::vector<std::string>{".b.client.toml.remove", ".b.client.toml.staged", ".b.rekey.toml"}));

  // A writer that would stage there is refused, and leaves what it refused.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"rekey-client", "b"}, {"remove-client", "b"}}) {
    RunResult r = ctl(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
  }
  EXPECT_EQ(outside.read("victim"), "precious\n");
  EXPECT_EQ(hidden_entries(dir),
            (std::vector<std::string>{".b.client.toml.remove", ".b.client.toml.staged", ".b.rekey.toml"}));
}

// Entries are chosen by their id byte for byte; an id that cannot name a
// client file has none, and its entry can still be managed.
TEST(ChangeProtocol, AnEntryWhoseIdCannotNameAFileCanBeManaged) {
  TempDir dir;
  dir.write("server.toml", kServer + entry("../evil", std::string(64, 'a'), "10.10.0.10") +
                               entry("x\\u001B[31m", std::string(64, 'b'), "10.10.0.11"));
  for (const std::string& id : {std::string("../evil"), std::string("x\x1b[31m")}) {
    for (const char* command : {"disable-client", "enable-client"}) {
      RunResult r = ctl(dir, {command, id});
      EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    }
    RunResult removed = ctl(dir, {"remove-client", id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(dir.read("server.toml"), kServer);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
  // A new peer is still named by the rules of file names.
  EXPECT_EQ(ctl(dir, {"add-client", "../evil"}).status, 1);
}

// A client file bind-mounted on its own cannot be renamed over: it is
// written in place, and writers go on working.
TEST(ChangeProtocol, ABindMountedClientFileIsUpdatedInPlace) {
  TempDir dir, host;
  dir.write("server.toml", kServer);
  ASSERT_EQ(ctl(dir, {"add-client", "alice"}).status, 0);
  host.write("alice.client.toml", dir.read("alice.client.toml"), 0600);
  BindMount mount(host.file("alice.client.toml"), dir.file("alice.client.toml"));
  if (!mount.ok) GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);

  RunResult r = ctl(dir, {"rekey-client", "alice"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(client_file_matches(dir)) << ctl(dir, {"check"}).out;
  EXPECT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
  EXPECT_EQ(ctl(dir, {"disable-client", "alice"}).status, 0);
  EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
}

// A run killed during an update in place: readers see the new text, the
// next writer completes it, and a file edited by hand since is left alone
// with writers refused until the operator resolves it.
TEST(ChangeProtocol, AnInterruptedUpdateInPlaceIsCompletedOnlyOverItsOwnText) {
  TempDir dir, host;
  const std::string before = kServer + entry("a", std::string(64, 'a'), "10.10.0.10") +
                             entry("b", std::string(64, 'b'), "10.10.0.11") +
                             entry("c", std::string(64, 'c'), "10.10.0.12");
  const std::string after = kServer + entry("b", std::string(64, 'b'), "10.10.0.11") +
                            entry("c", std::string(64, 'c'), "10.10.0.12");
  host.write("server.toml", before, 0640);
  dir.write("server.toml", "placeholder\n", 0600);
  BindMount mount(host.file("server.toml"), dir.file("server.toml"));
  if (!mount.ok) GTEST_SKIP() << "bind mounts are not permitted here: " << std::strerror(errno);

  // Killed at the truncate: the new text with the old tail after it.
  RunResult killed = run_program("/usr/bin/strace", {"-o", "/dev/null", "-e", "trace=ftruncate", "-e",
                                                     "inject=ftruncate:signal=SIGKILL", ctl_path(), "remove-client", "a"},
                                 {.cwd = dir.path()});
  ASSERT_NE(killed.status, 0);
  ASSERT_NE(host.read("server.toml"), after);
  ASSERT_TRUE(host.read("server.toml").starts_with(after));

  RunResult listed = ctl(dir, {"list-clients", "--json"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("\"a\""), std::string::npos) << listed.out;
  RunResult checked = ctl(dir, {"check"});
  EXPECT_NE(checked.out.find("'.server.toml.in-place' holds an update in place that did not finish"),
            std::string::npos)
      << checked.out << checked.err;

  // Edited by hand meanwhile: nothing is written over it.
  const std::string edited = host.read("server.toml") + "# edited by hand\n";
  host.write("server.toml", edited, 0640);
  RunResult refused = ctl(dir, {"add-client", "d"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("was changed since"), std::string::npos) << refused.err;
  EXPECT_EQ(host.read("server.toml"), edited);
  EXPECT_FALSE(dir.exists("d.client.toml"));

  // Back to the state the kill left: the next writer completes the update.
  host.write("server.toml", edited.substr(0, edited.size() - std::string("# edited by hand\n").size()), 0640);
  RunResult completed = ctl(dir, {"disable-client", "b"});
  ASSERT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(host.read("server.toml"), kServer + entry("b", std::string(64, 'b'), "10.10.0.11", false) +
                                          entry("c", std::string(64, 'c'), "10.10.0.12"));
  EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
}

// A record cut short before its header was whole: the file was not touched
// yet, and the record goes.
TEST(ChangeProtocol, ARecordCutShortIsDiscarded) {
  for (const std::string& record : {std::string(), std::string("#corvane in-place"),
                                    std::string("#corvane in-place update: 40 3")}) {
    TempDir dir;
    dir.write("server.toml", kServer + entry("a", std::string(64, 'a'), "10.10.0.10"));
    dir.write(".server.toml.in-place", record, 0600);
    RunResult r = ctl(dir, {"disable-client", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", std::string(64, 'a'), "10.10.0.10", false));
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace corvane::testing
