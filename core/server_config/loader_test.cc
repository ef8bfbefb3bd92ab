/*
 * Feeds server.toml texts to parse_server_config, and files to load_server_config, and compares
 * the values or the exact error that comes back. server_section gives a valid [server] table that
 * tests alter through its key line or extend with more text. Values the loader lets through, such
 * as a port of 70000 or a peer with a bad address, are pinned as well as the refusals.
 */
#include "core/server_config/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/common/os_error.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// Byte i of the decoded key is i, which lets a test check the seed against a loop counter. The
// letters a to f matter to the upper-case test.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The text ends inside [server], so a line added after it, such as public_port = 443, is a key of
// that table until a new header comes. `key_line` is the whole line, so a case can give
// identity_key another type.
std::string server_section(const std::string& key_line = "identity_key = \"" + kKey + "\"") {
  return "[server]\n" + key_line + "\npublic_addr = \"vpn.example.com\"\nlisten_port = 8443\n";
}

// A key of `segments` dotted segments, each a table of its own.
std::string dotted_key(int segments) {
  // dotted_key(3) is a.a.a; segment n starts at column 2n - 1 and the dot after it is at column
  // 2n.
  std::string key = "a";
  for (int i = 1; i < segments; ++i) key += ".a";
  return key;
}

// Failures print `name` in place of the text; one of the texts has a key 599999 characters long.
struct FailCase {
  const char* name;
  std::string text;
  Error want;
};

TEST(ParseServerConfig, EveryCheckFailsWithItsMessageAndCause) {
  // The depth error at column 258 is the dot after segment 129 (2 x 129), the first segment beyond
  // 128 levels. An identity_key of 62 digits decodes to 31 bytes and one of 66 to 33, so both pass
  // the hex check and fail on length, as does an empty one with 0 bytes. "xyz" has both an odd
  // length and bad characters, and the length is reported.
  const FailCase cases[] = {
      {"empty file", "", Error("Missing [server] section")},
      {"nested too deep", dotted_key(300000) + " = 1\n",
       Error("Failed to parse config", {"tables and arrays nested deeper than 128 levels at line 1, column 258"})},
      {"only other tables", "[network]\nserver_ip = \"10.10.0.1\"\n", Error("Missing [server] section")},
      {"server not a table", "server = 5\n", Error("Invalid [server] section")},
      {"server an array of tables", "[[server]]\nlisten_port = 1\n", Error("Invalid [server] section")},
      {"empty server", "[server]\n", Error("Missing identity_key")},
      {"identity_key not a string", server_section("identity_key = 5"), Error("Invalid identity_key format")},
      {"identity_key an array", server_section("identity_key = [\"" + kKey + "\"]"),
       Error("Invalid identity_key format")},
      // Presence checks come before the hex is decoded.
      {"no public_addr beats bad hex", "[server]\nidentity_key = \"zz\"\nlisten_port = 8443\n",
       Error("Missing public_addr")},
      {"public_addr under [network] does not count",
       "[server]\nidentity_key = \"" + kKey + "\"\nlisten_port = 8443\n[network]\npublic_addr = \"x\"\n",
       Error("Missing public_addr")},
      {"public_addr not a string", "[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = 1\nlisten_port = 1\n",
       Error("Invalid public_addr format")},
      {"no listen_port", "[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \"\"\n",
       Error("Missing listen_port")},
      {"listen_port a string", "[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \"\"\nlisten_port = \"8443\"\n",
       Error("Invalid listen_port format")},
      {"listen_port a float", "[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \"\"\nlisten_port = 8443.0\n",
       Error("Invalid listen_port format")},
      {"listen_port a boolean", "[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \"\"\nlisten_port = true\n",
       Error("Invalid listen_port format")},
      {"63 digits", server_section("identity_key = \"" + kKey.substr(1) + "\""),
       Error("Invalid identity_key hex", {"Odd number of digits"})},
      {"odd length is checked before characters", server_section("identity_key = \"xyz\""),
       Error("Invalid identity_key hex", {"Odd number of digits"})},
      {"first character g", server_section("identity_key = \"g" + kKey.substr(1) + "\""),
       Error("Invalid identity_key hex", {"Invalid character 'g' at position 0"})},
      {"later bad character", server_section("identity_key = \"" + kKey.substr(0, 9) + "-" + kKey.substr(10) + "\""),
       Error("Invalid identity_key hex", {"Invalid character '-' at position 9"})},
      {"62 digits", server_section("identity_key = \"" + kKey.substr(2) + "\""), Error("Invalid identity key length")},
      {"66 digits", server_section("identity_key = \"" + kKey + "aa\""), Error("Invalid identity key length")},
      {"empty key", server_section("identity_key = \"\""), Error("Invalid identity key length")},
  };
  for (const auto& c : cases) {
    auto r = parse_server_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << r.error().message;
  }
}

TEST(ParseServerConfig, BadServerIpFails) {
  // Covers an octet above 255, a missing octet, a leading zero, a prefix length, blanks at either
  // end and a surplus digit. The empty string counts as present, so it fails and does not fall
  // back to the default.
  for (const char* ip : {"10.10.0.300", "10.10.0", "010.10.0.1", "10.10.0.1/24", "", " 10.10.0.1",
                         "10.10.0.1 ", "255.255.255.2555"}) {
    auto r = parse_server_config(server_section() + "[network]\nserver_ip = \"" + ip + "\"\n");
    ASSERT_FALSE(r.has_value()) << ip;
    EXPECT_EQ(r.error(), Error("Invalid server_ip in [network]", {"invalid IPv4 address syntax"})) << ip;
  }
}

TEST(ParseServerConfig, ServerIpDefaultsWhenAbsentOrNotAString) {
  // A server_ip that is not a string, or not in a plain [network] table, gives the default without
  // an error, while a string with bad contents is refused.
  const struct {
    std::string tail;
    Ipv4 want;
  } cases[] = {
      {"", {10, 10, 0, 1}},
      {"[network]\n", {10, 10, 0, 1}},
      {"[network]\nserver_ip = 5\n", {10, 10, 0, 1}},
      {"[network]\nserver_ip = [\"10.20.0.1\"]\n", {10, 10, 0, 1}},
      {"network = 5\n", {10, 10, 0, 1}},
      {"[[network]]\nserver_ip = \"10.20.0.1\"\n", {10, 10, 0, 1}},
      {"[other]\nserver_ip = \"10.20.0.1\"\n", {10, 10, 0, 1}},
      {"[network]\nserver_ip = \"10.20.30.1\"\n", {10, 20, 30, 1}},
      {"network = { server_ip = \"192.168.7.254\" }\n", {192, 168, 7, 254}},
  };
  for (const auto& c : cases) {
    // Top-level keys must come before the first table header.
    const bool top = c.tail.starts_with("network =");
    // Put after server_section(), `network = 5` would be a key of [server], and the case would
    // still get the default without testing a mistyped network.
    auto r = parse_server_config(top ? c.tail + server_section() : server_section() + c.tail);
    ASSERT_TRUE(r.has_value()) << c.tail << ": " << r.error().message;
    EXPECT_EQ(r->server_ip, c.want) << c.tail;
  }
}

TEST(ParseServerConfig, PassesValuesOnUnchecked) {
  // Ports are not range-checked (70000, -1 and -5 pass) and public_addr may be empty or hold
  // blanks. A public_port of the wrong type is dropped, where a listen_port of the wrong type is
  // an error.
  const struct {
    std::string text;
    int64_t listen_port;
    std::optional<int64_t> public_port;
    std::string public_addr;
  } cases[] = {
      {server_section(), 8443, std::nullopt, "vpn.example.com"},
      {"[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \"\"\nlisten_port = 70000\n", 70000, std::nullopt, ""},
      {"[server]\nidentity_key = \"" + kKey + "\"\npublic_addr = \" a b \"\nlisten_port = -1\npublic_port = -5\n", -1,
       -5, " a b "},
      {server_section() + "public_port = 443\n", 8443, 443, "vpn.example.com"},
      {server_section() + "public_port = \"443\"\n", 8443, std::nullopt, "vpn.example.com"},
      {server_section() + "public_port = 443.0\n", 8443, std::nullopt, "vpn.example.com"},
      // An inline table is a table like any other; keys in any order.
      {"server = { listen_port = 1, public_addr = \"x\", identity_key = \"" + kKey + "\" }\n", 1, std::nullopt, "x"},
      // Extra keys and tables anywhere; no [kdf] at all.
      {"title = \"mine\"\n[extra]\na = [1, 2]\n[server]\nsomething = 1.5\nidentity_key = \"" + kKey +
           "\"\npublic_addr = \"h\"\nlisten_port = 9\n[server.sub]\nx = 1\n",
       9, std::nullopt, "h"},
  };
  for (const auto& c : cases) {
    auto r = parse_server_config(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->raw_text, c.text);
    EXPECT_EQ(r->listen_port, c.listen_port) << c.text;
    EXPECT_EQ(r->public_port, c.public_port) << c.text;
    EXPECT_EQ(r->public_addr, c.public_addr) << c.text;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(r->identity_seed.data()[i], i) << c.text;
  }
}

TEST(ParseServerConfig, UpperCaseKeyGivesTheSameSeed) {
  std::string upper = kKey;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto lower = parse_server_config(server_section());
  auto up = parse_server_config(server_section("identity_key = \"" + upper + "\""));
  ASSERT_TRUE(lower.has_value());
  ASSERT_TRUE(up.has_value()) << up.error().message;
  // EXPECT_EQ would print both seeds on a failure; this prints only the expression.
  EXPECT_TRUE(lower->identity_seed == up->identity_seed);
}

TEST(ParseServerConfig, PeersArePassedOnAsFound) {
  auto none = parse_server_config(server_section());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->peers_found, Found::Absent);
  EXPECT_TRUE(none->peers.empty());

  const std::string text = server_section() +
                           "\n[[peers]]\npeer_id = \"a\"\nip_address = \"10.10.0.10\"\n"
                           "\n[[peers]]\npeer_id = \"b\"\nip_address = \"not an address\"\n";
  auto two = parse_server_config(text);
  ASSERT_TRUE(two.has_value()) << two.error().message;
  EXPECT_EQ(two->peers_found, Found::Present);
  ASSERT_EQ(two->peers.size(), 2u);
  EXPECT_EQ(two->peers[1].ip_address.value, "not an address");

  // Not validated: whatever type it has reaches enrolment.
  auto odd = parse_server_config("peers = 5\n" + server_section());
  ASSERT_TRUE(odd.has_value()) << odd.error().message;
  EXPECT_EQ(odd->peers_found, Found::Mistyped);
  EXPECT_TRUE(odd->peers.empty());

  // The records own their values: they outlive a move of the config.
  ServerConfig moved = std::move(*two);
  EXPECT_EQ(moved.peers[0].peer_id.value, "a");
  // The span holds its place relative to the text, so it works on the moved copy. It runs from the
  // header to the end of the last key's line and leaves out the blank line before the next entry.
  EXPECT_EQ(moved.peers[0].span->in(moved.raw_text), "[[peers]]\npeer_id = \"a\"\nip_address = \"10.10.0.10\"\n");
}

TEST(ParseServerConfig, TomlErrorsNameLineAndColumn) {
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"[server]\nlisten_port = 1\nlisten_port = 2\n", 3},  // a key defined twice
      {"[server]\n[server]\n", 2},                          // a table defined twice
      {"a = 1\nb = \n", 2},
      {"[server\n", 1},
      {"x = \"unterminated\n", 1},
      {"# fine\n\n\nkey = 0x\n", 4},
      {"a = \"\x01\"\n", 1},  // a raw control character in a string
  };
  for (const auto& c : cases) {
    auto r = parse_server_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, "Failed to parse config") << c.text;
    ASSERT_EQ(r.error().causes.size(), 1u) << c.text;
    const std::string& cause = r.error().causes[0];
    // "{description} at line {l}, column {c}", with a description and c >= 1.
    const std::string at = " at line " + std::to_string(c.line) + ", column ";
    // The last match is taken, in case the description itself holds such words; a position of 0
    // would mean there is no description at all.
    const size_t pos = cause.rfind(at);
    ASSERT_NE(pos, std::string::npos) << c.text << " -> " << cause;
    EXPECT_GT(pos, 0u) << cause;
    const std::string column = cause.substr(pos + at.size());
    // No leading 0 makes the column at least 1, and digits alone to the end of the string mean
    // nothing follows it.
    EXPECT_TRUE(!column.empty() && column[0] != '0' &&
                column.find_first_not_of("0123456789") == std::string::npos)
        << c.text << " -> " << cause;
  }
}

TEST(LoadServerConfig, ReadFailuresNameThePathAndTheFileError) {
  testing::TempDir dir;
  dir.write("bad-utf8.toml", "[server]\npublic_addr = \"\xff\"\n");
  ::mkdir(dir.file("a-directory.toml").c_str(), 0755);
  // Three ways to fail before any TOML is parsed: no file, a directory, and a byte, 0xff, that
  // never occurs in UTF-8. Each gives the same message with its own cause.
  const struct {
    std::string name;
    std::string cause;
  } cases[] = {
      {"missing.toml", os_error_text(ENOENT)},
      {"a-directory.toml", os_error_text(EISDIR)},
      {"bad-utf8.toml", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    auto r = load_server_config(path);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), Error("Failed to read " + path, {c.cause})) << c.name;
  }
}

TEST(LoadServerConfig, ReadsTheFileExactly) {
  testing::TempDir dir;
  // A two-byte character and a missing final line feed would both show up if the reader re-encoded
  // the text or completed its last line.
  const std::string text = "# c\xc3\xa9\n" + server_section() + "\n# Peers configuration";  // no final LF
  dir.write("server.toml", text);
  auto r = load_server_config(dir.file("server.toml"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->raw_text, text);
  EXPECT_EQ(r->listen_port, 8443);

  // An empty file is read without error and refused by the checks, so the message does not name
  // the path.
  dir.write("empty.toml", "");
  auto empty = load_server_config(dir.file("empty.toml"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), Error("Missing [server] section"));
}

}  // namespace
}  // namespace corvane
