// list-clients: one aligned line per [[peers]] entry under a header, or a
// JSON array; entries this program did not write are shown as far as they
// can be, never a crash.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// Runs list-clients over server.toml files the tests write and compares exit status and output
// exactly. Each case gets its own TempDir, and the same file is listed both as a table and with
// --json, so the two forms can be told apart where they differ. One test builds its entries
// through add-client and disable-client instead of literal text, which ties the list to what those
// commands store. The last covers files that cannot be read or parsed, where standard output must
// stay empty.
const std::string kKeyA = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kKeyB = "2222222222222222222222222222222222222222222222222222222222222222";

// Has no peers of its own, as the first case shows, so the rows a case expects come solely from
// the entries appended to it.
const std::string kServer = gw_server(kSeed1);

TEST(ListClients, TableAndJsonOfEveryEntry) {
  struct Case {
    std::string label;
    std::string toml;
    std::vector<std::string> table;
    std::string json;  // compact form of the expected array
  };
  // Widths count terminal columns after escaping, not bytes. The wide character plus "-pc" fills 5
  // columns, so 4 spaces bring it to the 9 that "PEER ID  " takes. In the last case the escaped id
  // is 1 + 4 * 6 + 4 = 29 characters, so its header gets 24 spaces. A value of an unexpected type
  // is still shown in the table, but becomes null in JSON.
  const Case cases[] = {
      {"no peers", kServer, {"PEER ID  ADDRESS  PUBLIC KEY  ENABLED  EXPIRES  NOTE"}, "[]"},
      {"peers is not an array", "peers = 5\n", {"PEER ID  ADDRESS  PUBLIC KEY  ENABLED  EXPIRES  NOTE"}, "[]"},
      {"entries as add-client writes them; the wide character takes two columns",
       kServer + entry("alice", kKeyA, "10.10.0.10") + entry("\xE7\x95\x8C-pc", kKeyB, "10.10.0.111", false),
       {"PEER ID  ADDRESS      PUBLIC KEY                                                        ENABLED  EXPIRES  NOTE",
        "alice    10.10.0.10   " + kKeyA + "  true     never",
        "\xE7\x95\x8C-pc    10.10.0.111  " + kKeyB + "  false    never"},
       R"([{"peer_id":"alice","ip_address":"10.10.0.10","public_key":")" + kKeyA +
           R"(","enabled":true,"expires":null,"note":null},{"peer_id":"界-pc","ip_address":"10.10.0.111",)"
           R"("public_key":")" + kKeyB + R"(","enabled":false,"expires":null,"note":null}])"},
      {"hand-written entries: missing keys, other types, a non-table element, escapes",
       "peers = [ { peer_id = \"x\\u001b[2J\\n\", ip_address = 5, public_key = [1], enabled = \"yes\" },"
       " 7, { peer_id = { a = 1 }, enabled = 1979-05-27 }, {} ]\n",
       {"PEER ID       ADDRESS  PUBLIC KEY  ENABLED     EXPIRES  NOTE",
        "x\\u001B[2J\\n  5        [...]       \"yes\"       never",
        "-             -        -           -           never",
        "{...}         -        -           1979-05-27  never",
        "-             -        -           -           never"},
       R"([{"peer_id":"x\u001b[2J\n","ip_address":null,"public_key":null,"enabled":null,"expires":null,"note":null},)"
       R"({"peer_id":null,"ip_address":null,"public_key":null,"enabled":null,"expires":null,"note":null},)"
       R"({"peer_id":null,"ip_address":null,"public_key":null,"enabled":null,"expires":null,"note":null},)"
       R"({"peer_id":null,"ip_address":null,"public_key":null,"enabled":null,"expires":null,"note":null}])"},
      {"C1 and bidirectional controls: escaped in the table, as they are in JSON",
       kServer + entry("x\xC2\x85\xE2\x80\xAE\xE2\x81\xA7\\u001b[31m", kKeyA, "10.10.0.10\xE2\x80\xAE"),
       {"PEER ID" + std::string(24, ' ') + "ADDRESS" + std::string(11, ' ') + "PUBLIC KEY" + std::string(56, ' ') +
            "ENABLED  EXPIRES  NOTE",
        "x\\u0085\\u202E\\u2067\\u001B[31m  10.10.0.10\\u202E  " + kKeyA + "  true     never"},
       "[{\"peer_id\":\"x\xC2\x85\xE2\x80\xAE\xE2\x81\xA7\\u001b[31m\",\"ip_address\":\"10.10.0.10\xE2\x80\xAE\","
       "\"public_key\":\"" + kKeyA + "\",\"enabled\":true,\"expires\":null,\"note\":null}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", c.toml);
    auto text = run_ctl({"list-clients"}, {.cwd = dir.path()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(lines_of(text.out), c.table) << text.out;
    // The expected lines have no element for the final newline, so it is checked apart.
    EXPECT_EQ(text.out.back(), '\n');

    auto json = run_ctl({"list-clients", "--json"}, {.cwd = dir.path()});
    ASSERT_EQ(json.status, 0) << json.err;
    // ordered_json keeps the keys in the order printed, so the comparison covers key order too;
    // plain json would sort them. Parsing and dumping again drops whitespace, which leaves the
    // layout of the output free.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out).dump(), c.json);
  }
}

TEST(ListClients, FollowsEnrolmentAndToggles) {
  TempDir dir;
  dir.write("server.toml", kServer);
  for (const char* id : {"a", "b"}) ASSERT_EQ(run_ctl({"add-client", id}, {.cwd = dir.path()}).status, 0);
  ASSERT_EQ(run_ctl({"disable-client", "a"}, {.cwd = dir.path()}).status, 0);
  auto r = run_ctl({"list-clients", "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 2u);
  // The keys are made during enrolment and cannot be written down in advance, so the listed ones
  // are looked up in the file itself.
  const std::string text = dir.read("server.toml");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list[i]["peer_id"], i == 0 ? "a" : "b");
    EXPECT_EQ(list[i]["ip_address"], i == 0 ? "10.10.0.10" : "10.10.0.11");
    // Just "b" is still enabled, since "a" was disabled above; its entry must stay in the list,
    // and in first place.
    EXPECT_EQ(list[i]["enabled"], i == 1);
    const std::string key = list[i]["public_key"];
    EXPECT_NE(text.find("public_key = \"" + key + "\""), std::string::npos);
  }
}

TEST(ListClients, UnreadableOrInvalidFile) {
  struct Case {
    // When false, no server.toml is created and the command fails at reading rather than at
    // parsing.
    bool write;
    std::string toml;
    std::string first_line;
    std::string in_causes = "";
  };
  // A key the parser quotes in its message reaches the terminal escaped.
  const std::string key = "\"k\xE2\x80\xAE\\u001b\"";
  // The last case defines one key twice, like the case before it, but with a raw bidirectional
  // control and an escape character in the name, so that the parser's own message carries them.
  for (const Case& c : {Case{false, "", "Error: Failed to read server.toml"},
                        Case{true, "[[peers]\n", "Error: Failed to parse config"},
                        Case{true, "a = 1\na = 2\n", "Error: Failed to parse config"},
                        Case{true, key + " = 1\n" + key + " = 2\n", "Error: Failed to parse config", "\\u202E"}}) {
    TempDir dir;
    if (c.write) dir.write("server.toml", c.toml);
    for (const char* flag : {"", "--json"}) {
      std::vector<std::string> args = {"list-clients"};
      if (*flag) args.push_back(flag);
      auto r = run_ctl(args, {.cwd = dir.path()});
      EXPECT_EQ(r.status, 1);
      // Holds with --json as well: a failed run prints no partial or empty document that a script
      // could take for a list.
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(lines_of(r.err).empty());
      EXPECT_EQ(lines_of(r.err)[0], c.first_line) << r.err;
      EXPECT_NE(r.err.find("Caused by:"), std::string::npos);
      EXPECT_NE(r.err.find(c.in_causes), std::string::npos) << r.err;
      // The escaped form being present does not rule out a raw copy elsewhere in the message, so
      // the raw bytes are searched for separately.
      for (const char* raw : {"\x1b", "\xE2\x80\xAE"}) EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace corvane::testing
