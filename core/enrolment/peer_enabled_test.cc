/*
 * Exercises switching one peer entry's enabled value, first on text in memory and then on a real
 * file in a temporary directory. The text tests run tables of inputs through set_peer_enabled_text
 * and compare the whole returned text or the whole refusal message, so a stray byte or a reworded
 * error fails them. The file test depends on its order: the second call relies on the entry that
 * the first one disabled, and the directory listing comes after both.
 */
#include "core/enrolment/peer_enabled.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/server_config/loader.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

// Complete enough for load_server_config to accept, which the file test needs. It ends in a
// comment line, so an edit that disturbed bytes ahead of the entries would show in the comparison.
const std::string kHead =
    "# Corvane Server Configuration\n\n[server]\nlisten_port = 8443\npublic_addr = \"gw\"\n"
    "identity_key = \"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"\n\n# Peers configuration\n";

// The tail supplies the last lines, so a case can choose the form of the enabled key or leave it
// out with an empty tail. The ip_address is the same for every id, so two entries with one id
// cannot be told apart by address.
std::string entry(const std::string& id, const std::string& tail = "enabled = true\n") {
  return "\n[[peers]]\npeer_id = \"" + id + "\"\npublic_key = \"" + std::string(64, 'c') +
         "\"\nip_address = \"10.10.0.10\"\nallowed_routes = [\"0.0.0.0/0\"]\n" + tail;
}

TEST(SetPeerEnabledText, OnlyTheOneValueChangesOrIsAdded) {
  struct Case {
    std::string label;
    std::string before;
    std::string peer_id;
    bool enabled;
    std::string after;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // In the non-ASCII case the ID is three characters but five bytes, so an offset counted in
  // characters would miss the value by two. A hex escape runs on for as long as hex digits follow:
  // the t after \xA9 ends it, while a letter such as b would be swallowed.
  const Case cases[] = {
      {"disable the second of three", kHead + entry("a") + entry("b") + entry("c"), "b", false,
       kHead + entry("a") + entry("b", "enabled = false\n") + entry("c")},
      {"enable", kHead + entry("a", "enabled = false\n") + entry("b", "enabled = false\n"), "a", true,
       kHead + entry("a") + entry("b", "enabled = false\n")},
      {"already so: the text itself", kHead + entry("a", "enabled = false\n"), "a", false,
       kHead + entry("a", "enabled = false\n")},
      {"spacing and comment kept", kHead + entry("a", "enabled   =   true   # on\n"), "a", false,
       kHead + entry("a", "enabled   =   false   # on\n")},
      {"key first in the entry", "[[peers]]\nenabled = false\npeer_id = \"a\"\n", "a", true,
       "[[peers]]\nenabled = true\npeer_id = \"a\"\n"},
      {"missing key added after the last key line, before the next entry's comment",
       kHead + entry("a", "# b follows\n") + entry("b"), "a", false,
       kHead + entry("a", "enabled = false\n# b follows\n") + entry("b")},
      {"missing key, enable writes true", kHead + entry("a", ""), "a", true, kHead + entry("a", "enabled = true\n")},
      {"missing key at the end of a text without a final line feed", "[[peers]]\npeer_id = \"a\"", "a", false,
       "[[peers]]\npeer_id = \"a\"\nenabled = false\n"},
      {"missing key after a multi-line array and comment", "[[peers]]\npeer_id = \"a\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n] # all\n\n[x]\n",
       "a", false, "[[peers]]\npeer_id = \"a\"\nallowed_routes = [\n  \"0.0.0.0/0\",\n] # all\nenabled = false\n\n[x]\n"},
      {"missing key in a CRLF file", "[[peers]]\r\npeer_id = \"a\"\r\nip_address = \"x\"\r\n\r\n[[peers]]\r\npeer_id = \"b\"\r\n",
       "a", false, "[[peers]]\r\npeer_id = \"a\"\r\nip_address = \"x\"\r\nenabled = false\r\n\r\n[[peers]]\r\npeer_id = \"b\"\r\n"},
      {"sub-table present but key there too", "[[peers]]\npeer_id = \"a\"\nenabled = true\n[peers.meta]\nenabled = true\n",
       "a", false, "[[peers]]\npeer_id = \"a\"\nenabled = false\n[peers.meta]\nenabled = true\n"},
      {"inline entries, non-ASCII before the value on its line",
       "peers = [ { peer_id = \"\xC3\xA9t\xC3\xA9\", enabled = true }, { peer_id = \"b\", enabled = true } ]\n",
       "\xC3\xA9t\xC3\xA9", false,
       "peers = [ { peer_id = \"\xC3\xA9t\xC3\xA9\", enabled = false }, { peer_id = \"b\", enabled = true } ]\n"},
      {"byte-order mark before an inline entry on line 1", bom + "peers = [{peer_id = \"a\", enabled = true}]\n", "a",
       false, bom + "peers = [{peer_id = \"a\", enabled = false}]\n"},
      {"quoted key", "[[peers]]\npeer_id = \"a\"\n\"enabled\" = false\n", "a", true,
       "[[peers]]\npeer_id = \"a\"\n\"enabled\" = true\n"},
  };
  for (const Case& c : cases) {
    auto got = set_peer_enabled_text("server.toml", c.before, c.peer_id, c.enabled);
    // A failed ASSERT leaves the whole test, so later cases do not run; it also keeps the next
    // line from dereferencing an error.
    ASSERT_TRUE(got) << c.label << ": " << got.error().message;
    EXPECT_EQ(*got, c.after) << c.label;
  }
}

TEST(SetPeerEnabledText, RefusesWhatItCannotEditWithCertainty) {
  struct Case {
    std::string text;
    std::string peer_id;
    std::string message;
  };
  const std::string cannot = "Cannot set enabled of peer 'a' in server.toml: ";
  const Case cases[] = {
      {kHead, "a", "No peer with ID 'a' in server.toml"},
      {kHead + entry("b"), "a", "No peer with ID 'a' in server.toml"},
      {kHead + entry("A"), "a", "No peer with ID 'a' in server.toml"},
      {"peers = 5\n", "a", "No peer with ID 'a' in server.toml"},
      {"peers = [1, \"a\"]\n", "a", "No peer with ID 'a' in server.toml"},
      {kHead + entry("a") + entry("b") + entry("a", "enabled = false\n"), "a",
       "2 peers have the ID 'a' in server.toml (IP 10.10.0.10, 10.10.0.10); edit the file by hand"},
      {kHead + entry("a", "enabled = \"false\"\n"), "a", cannot + "its enabled value is not true or false; edit the file by hand"},
      {kHead + entry("a", "enabled = 0\n"), "a", cannot + "its enabled value is not true or false; edit the file by hand"},
      {kHead + entry("a", "enabled.now = true\n"), "a", cannot + "its enabled value is not true or false; edit the file by hand"},
      {"peers = [{ peer_id = \"a\" }]\n", "a", cannot + "it is an inline table without an enabled key; edit the file by hand"},
      {"[[peers]]\npeer_id = \"a\"\n[peers.meta]\nowner = \"x\"\n", "a",
       cannot + "it has sub-tables or dotted keys and no enabled key; edit the file by hand"},
      {"[[peers]]\npeer_id = \"a\"\nmeta.owner = \"x\"\n", "a",
       cannot + "it has sub-tables or dotted keys and no enabled key; edit the file by hand"},
      {"[[peers]]\npeer_id = \"a\"\n[[peers.routes]]\nx = 1\n", "a",
       cannot + "it has sub-tables or dotted keys and no enabled key; edit the file by hand"},
      {kHead + entry("a") + "[[peers]]\npeer_id = \"a\"\n", "a",
       "2 peers have the ID 'a' in server.toml (IP 10.10.0.10, none); choose one with --ip"},
      {kHead + "[[peers]\n", "a", "Failed to parse config"},
  };
  for (const Case& c : cases) {
    // Both directions must give the same message. A value such as 0 or "false" must therefore be
    // refused even when disabling, not taken as already off.
    for (bool enabled : {false, true}) {
      auto got = set_peer_enabled_text("server.toml", c.text, c.peer_id, enabled);
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.message) << c.text;
    }
  }
  auto parse_error = set_peer_enabled_text("server.toml", "[[peers]\n", "a", false);
  ASSERT_FALSE(parse_error);
  ASSERT_EQ(parse_error.error().causes.size(), 1u);
  EXPECT_NE(parse_error.error().causes[0].find("line 1"), std::string::npos) << parse_error.error().causes[0];
}

TEST(SetPeerEnabled, ReplacesTheFileKeepingItsModeAndStillLoads) {
  TempDir dir;
  const std::string path = dir.file("server.toml");
  const std::string before = kHead + entry("a") + entry("b");
  // The mode is set explicitly so that the check after the edit can tell a kept mode from one
  // given to a newly created file.
  dir.write("server.toml", before, 0640);

  auto changed = set_peer_enabled(path, "b", false);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_TRUE(changed->changed);
  EXPECT_EQ(dir.read("server.toml"), kHead + entry("a") + entry("b", "enabled = false\n"));
  EXPECT_EQ(dir.mode("server.toml"), 0640);
  // Beyond the byte comparison, the edited file must still pass the full loader, not just parse as
  // TOML.
  EXPECT_TRUE(load_server_config(path));

  // Unchanged: reported so and the file is not rewritten (same inode).
  struct stat st1, st2;
  // An atomic replacement puts another file under the name, and with it another inode. The number
  // is taken before and after a call that asks for the value already there.
  ASSERT_EQ(::stat(path.c_str(), &st1), 0);
  changed = set_peer_enabled(path, "b", false);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->changed);
  ASSERT_EQ(::stat(path.c_str(), &st2), 0);
  EXPECT_EQ(st1.st_ino, st2.st_ino);

  // The journal stays beside the configuration file; a leftover temporary file would appear as a
  // third name.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"})) << "no temporary file left";

  // The message names the path, while the system's reason is kept apart as the single cause.
  auto missing = set_peer_enabled(dir.file("none.toml"), "a", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to read " + dir.file("none.toml"));
  ASSERT_EQ(missing.error().causes.size(), 1u);
  EXPECT_NE(missing.error().causes[0].find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace corvane
