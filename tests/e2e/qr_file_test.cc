// --qr-file: the images add-client, show-client, rekey-client and
// rename-client write are decoded by zbar (the SVG rendered by rsvg-convert
// first) and must give the printed export payload; a path that may not take
// the file stops the command before anything is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/payload.h"
#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// Runs the commands that take --qr-file in temporary directories and checks both the image and
// everything around it. The expected text comes from the printed payload through payload_of, and
// decoded reads the image back with zbarimg and rsvg-convert, which must be installed. One test
// follows a single client through enrolment, rekeying and renaming, so its steps depend on their
// order. The others cover paths refused up front, a write that fails after the enrolment, and runs
// killed in the middle of a write.
const std::string& kServerToml = kKeepaliveServer;

// Gives the first payload line without its prefix. A missing line is recorded as a failure but
// does not end the test, because the fatal assertions of GoogleTest need a function returning
// void.
std::string payload_of(const RunResult& r) {
  for (const std::string& line : lines_of(r.out))
    if (line.starts_with(kPayloadPrefix)) return line.substr(kPayloadPrefix.size());
  ADD_FAILURE() << "no payload in: " << r.out;
  return "";
}

// What zbar reads from the image file `name` of `dir`.
std::string decoded(const TempDir& dir, const std::string& name) {
  std::string image = dir.file(name);
  if (name.ends_with(".svg")) {
    image = dir.file("rendered-by-test.png");
    // The names travel as $1 and $2, with "sh" filling $0, so the shell does not parse them as
    // code. Through exec the tool takes the shell's place and its exit status is the one checked.
    RunResult rendered = run_program("/bin/sh", {"-c", "exec rsvg-convert -o \"$1\" \"$2\"", "sh", image, dir.file(name)});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
  }
  // With --raw, zbarimg prints the data without the symbol type in front, so the result can be
  // compared with the payload directly.
  RunResult r = run_program("/bin/sh", {"-c", "exec zbarimg --raw -q -- \"$1\"", "sh", image});
  EXPECT_EQ(r.status, 0) << "zbarimg found no code in " << name << ": " << r.err;
  // Only the rendering is deleted, as for a PNG `image` is the file under test. Left in place, it
  // could be decoded again by a later call whose rendering failed.
  if (name.ends_with(".svg")) ::unlink(image.c_str());
  // Takes off the one newline zbarimg adds after a symbol; anything else that is extra still makes
  // the comparison fail.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Matches whole lines, so a message that continues with more text or a longer path does not count.
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

TEST(QrFile, EveryCommandWritesAnImageThatDecodesToItsPayload) {
  for (const std::string ending : {".png", ".svg"}) {
    SCOPED_TRACE(ending);
    TempDir dir;
    dir.write("server.toml", kServerToml);
    // An older file in the way, with a second name of its own: replaced,
    // not written through.
    const std::string file = "alice" + ending;
    // The looser mode 0644 matters: the 0600 expected later shows that the new image does not
    // inherit it.
    dir.write(file, "old", 0644);
    ASSERT_EQ(::link(dir.file(file).c_str(), dir.file("kept" + ending).c_str()), 0);

    RunResult added = ctl(dir, {"add-client", "alice", "--qr-file", file});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string payload = payload_of(added);
    EXPECT_TRUE(has_line(added.out, "✅ Wrote QR code: " + file)) << added.out;
    EXPECT_EQ(decoded(dir, file), payload);
    EXPECT_EQ(dir.mode(file), 0600);
    // Both names shared one inode, so writing into the old file would have changed this one too.
    EXPECT_EQ(dir.read("kept" + ending), "old");

    RunResult shown = ctl(dir, {"show-client", "alice", "--qr-file", "shown" + ending});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(decoded(dir, "shown" + ending), payload);

    // alice is enrolled already, so this run must reuse her stored key: a new one would change the
    // payload.
    RunResult again = ctl(dir, {"add-client", "alice", "--if-missing", "--qr-file", "again" + ending});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(decoded(dir, "again" + ending), payload);

    RunResult rekeyed = ctl(dir, {"rekey-client", "alice", "--qr-file", file});
    ASSERT_EQ(rekeyed.status, 0) << rekeyed.err;
    const std::string new_payload = payload_of(rekeyed);
    // Without this, an old image left in place by rekey-client would still pass the decoding check
    // below.
    EXPECT_NE(new_payload, payload);
    EXPECT_EQ(decoded(dir, file), new_payload);
    EXPECT_EQ(dir.mode(file), 0600);

    // A rename keeps the key; the payload names the new id.
    RunResult renamed = ctl(dir, {"rename-client", "alice", "carol", "--qr-file", "carol" + ending});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    const std::string renamed_payload = payload_of(renamed);
    EXPECT_NE(renamed_payload, new_payload);
    EXPECT_EQ(decoded(dir, "carol" + ending), renamed_payload);
    EXPECT_EQ(dir.mode("carol" + ending), 0600);

    // With --json standard output stays the one document.
    RunResult json = ctl(dir, {"add-client", "bob", "--json", "--qr-file", "bob" + ending});
    ASSERT_EQ(json.status, 0) << json.err;
    // parse throws on text before or after the document, so a stray confirmation line on standard
    // output would fail here.
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(decoded(dir, "bob" + ending), document.at("export_payload").get<std::string>());
    EXPECT_TRUE(has_line(json.err, "✅ Wrote QR code: bob" + ending)) << json.err;

    for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

TEST(QrFile, RefusedPathsStopTheCommandBeforeAnythingIsWritten) {
  using Setup = std::function<void(const TempDir&)>;
  // The target is stored as given and resolves relative to the link's directory; it need not
  // exist, and made.svg does not. The returned lambda copies both strings because the parameters
  // are gone by the time it runs.
  auto symlink_to = [](std::string target, std::string name) {
    return [=](const TempDir& dir) { ASSERT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0); };
  };
  // Unlike a symbolic link, this needs an existing target and its full path, since link resolves
  // names against the test's own working directory.
  auto hard_link_to = [](std::string target, std::string name) {
    return [=](const TempDir& dir) { ASSERT_EQ(::link(dir.file(target).c_str(), dir.file(name).c_str()), 0); };
  };
  const Setup nothing = [](const TempDir&) {};
  struct Case {
    std::vector<std::string> args;
    Setup setup;
    // 2 for a file name refused by its ending alone, 1 for a path refused after looking at the
    // file system.
    int status;
    std::string message;
  };
  const std::string bad_ending = "the file name must end in .png or .svg";
  const Case cases[] = {
      {{"add-client", "alice", "--qr-file", "alice.jpg"}, nothing, 2, bad_ending},
      {{"add-client", "alice", "--qr-file", "server.toml"}, nothing, 2, bad_ending},
      {{"add-client", "alice", "--qr-file", "bob.client.toml"}, nothing, 2, bad_ending},
      {{"show-client", "bob", "--qr-file", "bob.png.txt"}, nothing, 2, bad_ending},
      {{"add-client", "alice", "--qr-file", "alice.png"}, symlink_to("victim.png", "alice.png"), 1,
       "Refusing to write alice.png: it is a symbolic link"},
      {{"add-client", "alice", "--qr-file", "alice.png"}, symlink_to("server.toml", "alice.png"), 1,
       "Refusing to write alice.png: it is a symbolic link"},
      {{"add-client", "alice", "--qr-file", "alice.svg"}, symlink_to("made.svg", "alice.svg"), 1,
       "Refusing to write alice.svg: it is a symbolic link"},
      {{"add-client", "alice", "--qr-file", "alice.png"},
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("alice.png").c_str(), 0600), 0); }, 1,
       "Refusing to write alice.png: it is a FIFO"},
      {{"add-client", "alice", "--qr-file", "alice.svg"},
       [](const TempDir& dir) { ASSERT_EQ(::mkdir(dir.file("alice.svg").c_str(), 0700), 0); }, 1,
       "Refusing to write alice.svg: it is a directory"},
      {{"add-client", "alice", "--qr-file", "alice.png"}, hard_link_to("server.toml", "alice.png"), 1,
       "it is server.toml"},
      {{"add-client", "alice", "--qr-file", "alice.svg"}, hard_link_to("bob.client.toml", "alice.svg"), 1,
       "it is the client file bob.client.toml"},
      {{"add-client", "alice", "--qr-file", "missing/alice.png"}, nothing, 1, "No such file or directory"},
      // The client file the command itself is to replace.
      {{"rekey-client", "bob", "--qr-file", "bob.png"}, hard_link_to("bob.client.toml", "bob.png"), 1,
       "it is the client file bob.client.toml"},
      {{"show-client", "bob", "--qr-file", "bob.svg"}, symlink_to("victim.png", "bob.svg"), 1,
       "Refusing to write bob.svg: it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + c.message);
    TempDir dir;
    dir.write("server.toml", kServerToml);
    ASSERT_EQ(ctl(dir, {"add-client", "bob"}).status, 0);
    dir.write("victim.png", "keep");
    // Runs after bob is enrolled and victim.png written, because some setups link to those files,
    // and before the snapshot, so that the obstacle itself belongs to the expected state.
    c.setup(dir);
    const std::string server_toml = dir.read("server.toml"), client = dir.read("bob.client.toml");
    const std::vector<std::string> entries = dir.entries();

    RunResult r = ctl(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_TRUE(r.err.starts_with("Error: Failed to write the QR code to ")) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("server.toml"), server_toml);
    EXPECT_EQ(dir.read("bob.client.toml"), client);
    EXPECT_EQ(dir.read("victim.png"), "keep");
    // Catches new names that the content checks miss: a client file for alice, a temporary file,
    // or made.svg created through the dangling link.
    EXPECT_EQ(dir.entries(), entries);
  }
}

TEST(QrFile, AFailedWriteAfterTheEnrolmentIsReportedAndTheEnrolmentStands) {
  TempDir dir;
  dir.write("server.toml", kServerToml);
  // No alice.png exists yet, so the image is put in place by link, and that call is made to fail
  // with error 28. By then the enrolment is already written.
  RunResult r = ctl_failing(dir, "link alice.png 28", {"add-client", "alice", "--qr-file", "alice.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "❌ Failed to write the QR code to alice.png: No space left on device (os error 28)"))
      << r.out;
  EXPECT_EQ(r.out.find("✅ Wrote QR code"), std::string::npos);
  EXPECT_NE(dir.read("server.toml").find("peer_id = \"alice\""), std::string::npos);
  EXPECT_TRUE(dir.exists("alice.client.toml"));
  // The exact listing shows that the failed image left neither alice.png nor a temporary file
  // behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"alice.client.toml", "server.toml", "server.toml.journal"}));
}

// The image holds the client's private key: a run killed while writing it
// leaves no copy under another name. A new file is linked into place whole
// or not at all; over an old one, the one moment a kill leaves the whole new
// file beside it (just before its rename), that name is of the program's
// making: check reports it and the next writer removes it.
TEST(QrFile, AKilledWriteLeavesNoCopyOfTheKey) {
  // The first image goes to a directory of its own, where anything the killed run leaves is the
  // sole entry.
  TempDir dir, elsewhere;
  dir.write("server.toml", kServerToml);
  auto killed_at = [&](const std::string& fault, const std::vector<std::string>& args) {
    return ctl_failing(dir, fault, args);
  };
  ASSERT_EQ(run_ctl({"add-client", "alice"}, {.cwd = dir.path()}).status, 0);
  const std::string image = elsewhere.file("alice.png");
  // SIGKILL cannot be caught, so the program gets no chance to clean up. An empty directory
  // afterwards means the data had no name there before the link.
  EXPECT_EQ(killed_at("link alice.png KILL", {"show-client", "alice", "--qr-file", image}).status, 128 + SIGKILL);
  EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{});

  // Puts a finished image in place first: over an existing file the write ends in a rename, which
  // is where the next run is killed.
  ASSERT_EQ(run_ctl({"show-client", "alice", "--qr-file", "alice.png"}, {.cwd = dir.path()}).status, 0);
  EXPECT_EQ(dir.mode("alice.png"), 0600);
  EXPECT_EQ(killed_at("rename alice.png KILL", {"show-client", "alice", "--qr-file", "alice.png"}).status,
            128 + SIGKILL);
  std::string left;
  // Only the start of the temporary name is fixed, so the file is found by its prefix.
  for (const std::string& name : dir.entries())
    if (name.starts_with(".alice.png.tmp-")) left = name;
  ASSERT_NE(left, "");
  EXPECT_EQ(dir.mode(left), 0600);
  RunResult checked = run_ctl({"check"}, {.cwd = dir.path()});
  EXPECT_NE(checked.out.find("'" + left + "' is the temporary file of a run that did not finish"), std::string::npos)
      << checked.out;
  // The next writer is a different command for a different client, so the cleanup does not depend
  // on writing alice.png again. It has to come after check, which needs the leftover still there.
  ASSERT_EQ(run_ctl({"add-client", "bob"}, {.cwd = dir.path()}).status, 0);
  EXPECT_FALSE(dir.exists(left));
}

}  // namespace
}  // namespace corvane::testing
