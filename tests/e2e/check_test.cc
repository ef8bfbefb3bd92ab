// check: one line per finding on server.toml and the client files beside
// it, errors before warnings, then the summary; exit status 1 only when
// there is an error; --json the same findings as one object; nothing is
// ever written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/server_texts.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

// 64 hexadecimal digits that are no point of the curve.
const std::string kNotAPoint(64, '1');

// The server's own key pair is kSeed3 and kKey3, so an entry that uses kKey3 counts as holding the
// server's key. Cases append peer entries after this text. A bare top-level key such as peers = 5
// has to stand in front of it, because in TOML a key written after a table header belongs to that
// table.
const std::string kServer = gw_server(kSeed3);

// The client file add-client writes for kServer, or one written for another
// server.
std::string gw_client(const std::string& id, const std::string& seed, const std::string& server_key = kKey3,
                      const std::string& endpoint = "gw:8443") {
  // With the defaults the file agrees with kServer, so a case that changes one argument provokes
  // one finding: kKey2 as server_key gives stale-server-key, and old.example:443 as endpoint gives
  // stale-endpoint. The default endpoint must stay equal to the one check derives from kServer, or
  // the sound cases would report findings too.
  return client(id, seed, server_key, endpoint);
}

// A file to place beside server.toml before the run. It need not be a client file: the cases also
// use leftovers of interrupted runs and a .bak file that check has to ignore.
struct File {
  std::string name;
  std::string text;
  // Octal. The default grants nothing to group or others and so gives no loose-permissions
  // finding; 0640 and 0602 each give one, since a single read or write bit outside the owner is
  // enough.
  int mode = 0600;
};

// One directory and everything check must say about it. It is filled by position, which is why the
// member that is rarely set stands last: a case that leaves it out gets 0600.
struct Case {
  // Shown by SCOPED_TRACE when an expectation fails; nothing is compared with it.
  std::string label;
  // Written byte for byte, so a case can hold text that loads but is wrong, such as an address
  // given as the number 5 or an element of peers that is no table.
  std::string toml;  // server.toml
  std::vector<File> files;
  // Standard output, line by line, and the codes of the findings in order.
  std::vector<std::string> lines;
  // One code for each entry of lines except the last, in the same order, because the summary has
  // no code. The test joins the two by index, so a finding added to one must be added to the other
  // at the same place.
  std::vector<std::string> codes;
  // Set to 0644 in the permissions case only, where server.toml itself must be reported ahead of
  // the client files.
  int server_mode = 0600;
};

const std::vector<Case>& cases() {
  // Built at the first call, which comes from a running test, so the namespace-scope strings it is
  // put together from are already initialised. Within a case the order of the findings matters:
  // the lines are compared as a whole list, errors first, and a finding moved within its group
  // fails the test as well.
  static const std::vector<Case> list = {
      {"a fresh server.toml", kServer, {},
       {"✅ server.toml: 0 peers, 0 enabled, next address 10.10.0.10; 0 errors, 0 warnings"}, {}},
      {"what interrupted runs left stays where it is, reported",
       kServer,
       {{".server.toml.tmp-AbC123", "stale"},
        {".a.client.toml.staged", "staged"},
        {".server.toml.in-place", kServer + "\n"}},
       {"⚠️ '.server.toml.in-place' holds an update in place that did not finish; the next change completes it",
        "⚠️ '.a.client.toml.staged' belongs to a change that did not finish; the next change settles it",
        "⚠️ '.server.toml.tmp-AbC123' is the temporary file of a run that did not finish; the next change removes it",
        "✅ server.toml: 0 peers, 0 enabled, next address 10.10.0.10; 0 errors, 3 warnings"},
       {"interrupted-update", "staged-change", "temporary-file"}},
      {"an update in place over a file changed since blocks every writer",
       kServer,
       {{".server.toml.in-place", "other text"}},
       {"❌ '.server.toml.in-place' holds an update in place that cannot finish: Cannot finish the interrupted update "
        "of server.toml: server.toml was changed since; .server.toml.in-place holds the text that update was "
        "writing: keep the right text in server.toml, then delete .server.toml.in-place; every change is refused "
        "until then",
        "✅ server.toml: 0 peers, 0 enabled, next address 10.10.0.10; 1 error, 0 warnings"},
       {"blocked-update"}},
      {"sound entries, one disabled; a link and a directory named like client files are no client files",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey2, "10.10.0.11", false),
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed2)}},
       {"✅ server.toml: 2 peers, 1 enabled, next address 10.10.0.12; 0 errors, 0 warnings"}, {}},
      {"two entries with one address",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey2, "10.10.0.10"),
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed2)}},
       {"❌ Peer 'b': address 10.10.0.10 is already held by peer 'a'",
        "✅ server.toml: 2 peers, 2 enabled, next address 10.10.0.11; 1 error, 0 warnings"},
       {"duplicate-address"}},
      {"addresses that are no strict IPv4 address",
       kServer + entry("a", kKey1, "10.10.0.07") +
           "\n[[peers]]\npeer_id = \"b\"\npublic_key = \"" + kKey2 +
           "\"\nip_address = 5\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = true\n"
           "\n[[peers]]\npeer_id = \"c\"\npublic_key = \"" + kKey4 + "\"\nallowed_routes = []\nenabled = true\n",
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed2)},
        {"c.client.toml", gw_client("c", kSeed4)}},
       {"❌ Peer 'a': ip_address '10.10.0.07' is not an IPv4 address", "❌ Peer 'b': ip_address is not a string (5)",
        "❌ Peer 'c' has no ip_address",
        "✅ server.toml: 3 peers, 3 enabled, next address 10.10.0.10; 3 errors, 0 warnings"},
       {"invalid-address", "invalid-address", "invalid-address"}},
      {"public keys: short, no point of the curve, upper case (accepted)",
       kServer + entry("a", "abc", "10.10.0.10") + entry("b", kNotAPoint, "10.10.0.11") +
           entry("c", "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", "10.10.0.12"),
       {{"c.client.toml", gw_client("c", kSeed1)}},
       {"❌ Peer 'a': public_key is not 64 hexadecimal digits",
        "❌ Peer 'b': public_key is not a valid Ed25519 public key",
        "⚠️ Peer 'a' has no client file 'a.client.toml' in the directory",
        "⚠️ Peer 'b' has no client file 'b.client.toml' in the directory",
        "✅ server.toml: 3 peers, 3 enabled, next address 10.10.0.13; 2 errors, 2 warnings"},
       {"invalid-public-key", "invalid-public-key", "missing-client-file", "missing-client-file"}},
      {"client files holding another key or none",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey2, "10.10.0.11"),
       {{"a.client.toml", gw_client("a", kSeed2)},
        {"b.client.toml", "[client]\npeer_id = \"b\"\nserver_public_key = \"" + kKey1 +
                              "\"\nserver_endpoint = \"gw:8443\"\ntls = false\n"}},
       {"❌ Client file 'a.client.toml' holds a key that is not the public_key of peer 'a'",
        "❌ Client file 'b.client.toml' cannot be read: Missing identity_key in b.client.toml",
        "✅ server.toml: 2 peers, 2 enabled, next address 10.10.0.12; 2 errors, 0 warnings"},
       {"client-key-mismatch", "unreadable-client-file"}},
      {"an element of peers that is no table", "peers = [5]\n" + kServer, {},
       {"❌ Entry 1 of peers is not a table",
        "✅ server.toml: 1 peer, 0 enabled, next address 10.10.0.10; 1 error, 0 warnings"},
       {"invalid-entry"}},
      {"peers that is no array", "peers = 5\n" + kServer, {},
       {"❌ peers is not an array of tables",
        "✅ server.toml: 0 peers, 0 enabled, next address 10.10.0.10; 1 error, 0 warnings"},
       {"invalid-entry"}},
      {"one peer id twice, its client file of the second entry",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("a", kKey2, "10.10.0.11"),
       {{"a.client.toml", gw_client("a", kSeed2)}},
       {"⚠️ Peer id 'a' of entry 2 is already used by entry 1",
        "✅ server.toml: 2 peers, 2 enabled, next address 10.10.0.12; 0 errors, 1 warning"},
       {"duplicate-peer-id"}},
      {"addresses outside the pool, the server's own, network and broadcast",
       kServer + entry("a", kKey1, "10.10.1.5") + entry("b", kKey2, "10.10.0.1") + entry("c", kKey4, "10.10.0.0") +
           entry("d", kKey5, "10.10.0.255"),
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed2)},
        {"c.client.toml", gw_client("c", kSeed4)}, {"d.client.toml", gw_client("d", kSeed5)}},
       {"⚠️ Peer 'a': address 10.10.1.5 is outside the server's network 10.10.0.0/24",
        "⚠️ Peer 'b': address 10.10.0.1 is the server's own address",
        "⚠️ Peer 'c': address 10.10.0.0 is the network address of 10.10.0.0/24",
        "⚠️ Peer 'd': address 10.10.0.255 is the broadcast address of 10.10.0.0/24",
        "⚠️ Address pool 10.10.0.10-254 is exhausted: add-client fails until the highest address is freed",
        "✅ server.toml: 4 peers, 4 enabled, pool exhausted; 0 errors, 5 warnings"},
       {"address-outside-pool", "server-address", "network-or-broadcast-address", "network-or-broadcast-address",
        "pool-nearly-exhausted"}},
      {"another server address",
       "[network]\nserver_ip = \"192.168.7.20\"\n" + kServer + entry("a", kKey1, "192.168.7.20"),
       {{"a.client.toml", gw_client("a", kSeed1)}},
       {"⚠️ Peer 'a': address 192.168.7.20 is the server's own address",
        "✅ server.toml: 1 peer, 1 enabled, next address 192.168.7.21; 0 errors, 1 warning"},
       {"server-address"}},
      {"keys missing or of another type",
       kServer +
           "\n[[peers]]\npeer_id = \"a\"\npublic_key = \"" + kKey1 +
           "\"\nip_address = \"10.10.0.10\"\nallowed_routes = [\"0.0.0.0/0\"]\n"
           "\n[[peers]]\npeer_id = \"b\"\npublic_key = \"" + kKey2 +
           "\"\nip_address = \"10.10.0.11\"\nallowed_routes = \"0.0.0.0/0\"\nenabled = \"yes\"\n"
           "\n[[peers]]\npublic_key = \"" + kKey4 + "\"\nip_address = \"10.10.0.12\"\nallowed_routes = []\n"
           "enabled = true\n",
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed2)}},
       {"⚠️ Peer 'a' has no enabled", "⚠️ Peer 'b': allowed_routes is not an array of strings (\"0.0.0.0/0\")",
        "⚠️ Peer 'b': enabled is not a boolean (\"yes\")", "⚠️ Entry 3 has no peer_id",
        "✅ server.toml: 3 peers, 1 enabled, next address 10.10.0.13; 0 errors, 4 warnings"},
       {"missing-key", "missing-key", "missing-key", "missing-key"}},
      {"client files without entry and entries without client file; a peer id no file can be named after",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("x/y", kKey2, "10.10.0.11"),
       {{"z.client.toml", gw_client("z", kSeed1)}, {"z.client.toml.bak", "not a client file"}},
       {"⚠️ Peer 'a' has no client file 'a.client.toml' in the directory",
        "⚠️ Peer 'x/y' cannot have a client file: Peer ID must not contain '/'",
        "⚠️ Client file 'z.client.toml' belongs to no entry of server.toml",
        "✅ server.toml: 2 peers, 2 enabled, next address 10.10.0.12; 0 errors, 3 warnings"},
       {"missing-client-file", "missing-client-file", "orphan-client-file"}},
      {"files others may read or write",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey2, "10.10.0.11"),
       {{"a.client.toml", gw_client("a", kSeed1), 0640}, {"b.client.toml", gw_client("b", kSeed2), 0602}},
       {"⚠️ 'server.toml' is readable or writable by group or others (mode 0644); it holds a private key",
        "⚠️ 'a.client.toml' is readable or writable by group or others (mode 0640); it holds a private key",
        "⚠️ 'b.client.toml' is readable or writable by group or others (mode 0602); it holds a private key",
        "✅ server.toml: 2 peers, 2 enabled, next address 10.10.0.12; 0 errors, 3 warnings"},
       {"loose-permissions", "loose-permissions", "loose-permissions"},
       0644},
      {"a peer id, an address and a file name holding C1 and bidirectional controls",
       kServer + entry("x\xC2\x85\xE2\x80\xAE\xE2\x81\xA7\\u001b[31m", kKey1, "10.10.0.10\xE2\x80\xAE"),
       {{"y\xE2\x80\xAE.client.toml", gw_client("y", kSeed1)}},
       {"❌ Peer 'x\\u0085\\u202E\\u2067\\u001B[31m': ip_address '10.10.0.10\\u202E' is not an IPv4 address",
        "⚠️ Peer 'x\\u0085\\u202E\\u2067\\u001B[31m' cannot have a client file: Peer ID must not contain "
        "control characters",
        "⚠️ Client file 'y\\u202E.client.toml' belongs to no entry of server.toml",
        "✅ server.toml: 1 peer, 1 enabled, next address 10.10.0.10; 1 error, 2 warnings"},
       {"invalid-address", "missing-client-file", "orphan-client-file"}},
      {"client files gone stale: another server key, another endpoint, another peer id, header and tls, no "
       "TOML; a file differing in layout only is sound",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey2, "10.10.0.11") +
           entry("c", kKey4, "10.10.0.12") + entry("d", kKey5, "10.10.0.13") + entry("e", kKey5, "10.10.0.14"),
       {{"a.client.toml", gw_client("a", kSeed1, kKey2)},
        {"b.client.toml", gw_client("b", kSeed2, kKey3, "old.example:443")},
        {"c.client.toml", "# Client Configuration\n\n[client]\npeer_id = \"x\"\nidentity_key = \"" + kSeed4 +
                              "\"\nserver_public_key = \"" + kKey3 + "\"\nserver_endpoint = \"gw:8443\"\ntls = true\n"},
        {"d.client.toml", "[client\n"},
        {"e.client.toml", gw_client("e", kSeed5) + "# kept\n"}},
       {"❌ Peer 'e': public_key is already held by peer 'd'",
        "❌ Client file 'a.client.toml': server_public_key is not the server's public key",
        "❌ Client file 'b.client.toml': server_endpoint 'old.example:443' is not the server's endpoint 'gw:8443'",
        "❌ Client file 'c.client.toml': its peer_id, header comment, tls are not what add-client writes for peer 'c'",
        "❌ Client file 'd.client.toml' cannot be read: Failed to parse d.client.toml: Error while parsing table "
        "header: expected ']', saw '\\n' at line 1, column 8",
        "✅ server.toml: 5 peers, 5 enabled, next address 10.10.0.15; 5 errors, 0 warnings"},
       {"duplicate-public-key", "stale-server-key", "stale-endpoint", "client-file-mismatch",
        "unreadable-client-file"}},
      {"entries holding one key, the server's key, and one key in either case",
       kServer + entry("a", kKey1, "10.10.0.10") + entry("b", kKey3, "10.10.0.11") + entry("a", kKey1, "10.10.0.12") +
           entry("c", "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", "10.10.0.13"),
       {{"a.client.toml", gw_client("a", kSeed1)}, {"b.client.toml", gw_client("b", kSeed3)},
        {"c.client.toml", gw_client("c", kSeed1)}},
       {"❌ Peer 'b': public_key is the server's own public key",
        "❌ Peer 'a': public_key is already held by entry 1",
        "❌ Peer 'c': public_key is already held by peer 'a'",
        "⚠️ Peer id 'a' of entry 3 is already used by entry 1",
        "✅ server.toml: 4 peers, 4 enabled, next address 10.10.0.14; 3 errors, 1 warning"},
       {"server-key-as-peer", "duplicate-public-key", "duplicate-public-key", "duplicate-peer-id"}},
      {"pool 90% used: no warning yet", kServer + entry("a", kKey1, "10.10.0.229"),
       {{"a.client.toml", gw_client("a", kSeed1)}},
       {"✅ server.toml: 1 peer, 1 enabled, next address 10.10.0.230; 0 errors, 0 warnings"}, {}},
      {"pool more than 90% used", kServer + entry("a", kKey1, "10.10.0.230"),
       {{"a.client.toml", gw_client("a", kSeed1)}},
       {"⚠️ Address pool 10.10.0.10-254 is 91% used: 24 automatic addresses left",
        "✅ server.toml: 1 peer, 1 enabled, next address 10.10.0.231; 0 errors, 1 warning"},
       {"pool-nearly-exhausted"}},
  };
  return list;
}

// Every entry's bytes (a link's target) and mode, so that a run can be
// shown to write nothing.
std::map<std::string, std::pair<std::string, int>> snapshot(const TempDir& dir) {
  namespace fs = std::filesystem;
  // Keyed by name, so comparing two snapshots also shows a file that was created, removed or
  // renamed, not just one whose bytes or mode changed.
  std::map<std::string, std::pair<std::string, int>> files;
  for (const std::string& name : dir.entries()) {
    // The link itself is examined, not its target. link.client.toml points to a.client.toml, which
    // many cases do not create, and following a dangling link would leave nothing to read.
    const fs::file_status st = fs::symlink_status(dir.file(name));
    // Links and directories must be told apart before the read, since only a regular file has text
    // of its own. A link is recorded by its target, so replacing it with a file or pointing it
    // elsewhere shows up as a difference.
    std::string content = fs::is_symlink(st) ? "-> " + fs::read_symlink(dir.file(name)).string()
                          : fs::is_directory(st) ? "<dir>"
                                                 : dir.read(name);
    // The mode is part of the value so that a run which tightened loose permissions, rather than
    // only reporting them, would be noticed.
    files[name] = {content, static_cast<int>(st.permissions())};
  }
  return files;
}

// Returns void because ASSERT_EQ leaves the function with a plain return when it fails.
void set_up(const TempDir& dir, const Case& c) {
  // server.toml comes from its own two members, not from files, so every case has one; a missing
  // server.toml is covered by LoaderErrorsStayErrors.
  dir.write("server.toml", c.toml, c.server_mode);
  for (const File& f : c.files) dir.write(f.name, f.text, f.mode);
  // Neither is a client file.
  ASSERT_EQ(::symlink("a.client.toml", dir.file("link.client.toml").c_str()), 0);
  // Both names end in .client.toml and no entry uses the ids link or dir. If check took either for
  // a client file, it would add findings such as orphan-client-file, and the exact comparison of
  // lines would fail in every case.
  ASSERT_EQ(::mkdir(dir.file("dir.client.toml").c_str(), 0700), 0);
}

// Runs each case twice in one directory, first as text and then as JSON, and derives what the JSON
// must hold from the expected text lines. A finding is therefore described once in the table and
// checked in both forms.
TEST(Check, ReportsEachFindingAndWritesNothing) {
  // Gathers the codes over all cases, so it has to live outside the loop; it is compared once at
  // the end.
  std::set<std::string> seen;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so leftovers such as .server.toml.in-place cannot reach the
    // next one.
    TempDir dir;
    set_up(dir, c);
    // Taken after set_up and before the first run, so the one comparison at the end of the loop
    // covers both runs.
    const auto before = snapshot(dir);
    // Derived from the markers of the expected lines, not from the summary, which starts with ✅
    // even when it counts errors. Warnings alone leave the status at 0.
    const bool has_error = std::any_of(c.lines.begin(), c.lines.end(),
                                       [](const std::string& l) { return l.starts_with("❌ "); });

    // The directory is passed as the working directory because check gets no path argument.
    auto text = run_ctl({"check"}, {.cwd = dir.path()});
    EXPECT_EQ(text.status, has_error ? 1 : 0);
    // Findings belong on standard output even when the status is 1; standard error stays empty
    // unless server.toml cannot be loaded.
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(lines_of(text.out), c.lines) << text.out;

    auto json = run_ctl({"check", "--json"}, {.cwd = dir.path()});
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, "");
    // ordered_json keeps the keys in the order they were read. The plain json type sorts them, and
    // the byte comparison that follows would then fail for output that is not in alphabetical
    // order.
    const auto out = nlohmann::ordered_json::parse(json.out);
    // Writing the parsed value again must give the same bytes, which fixes the indentation at two
    // spaces and the end at one newline.
    EXPECT_EQ(json.out, out.dump(2) + "\n");
    EXPECT_EQ(out["ok"], !has_error);
    // The same findings, errors first, each with its code.
    std::vector<std::string> messages, codes;
    // The text form prints errors before warnings, so walking the two arrays in this order gives a
    // sequence that can be compared directly with codes and lines.
    for (const char* list : {"errors", "warnings"})
      for (const auto& f : out[list]) {
        // The JSON has no marker, so it is put back according to the array the finding came from,
        // and the code is placed between marker and message. A finding filed in the wrong array
        // then differs from its expected line.
        messages.push_back(std::string(list[0] == 'e' ? "❌ " : "⚠️ ") + f["code"].get<std::string>() + " " +
                           f["message"].get<std::string>());
        codes.push_back(f["code"]);
        seen.insert(f["code"].get<std::string>());
      }
    EXPECT_EQ(codes, c.codes);
    std::vector<std::string> expected;
    // The bound i + 1 < size leaves out the summary, and unlike size() - 1 it does not wrap around
    // for an empty list. The second bound keeps the index inside codes when a case lists too few;
    // the comparison of codes reports that.
    for (size_t i = 0; i + 1 < c.lines.size() && i < c.codes.size(); ++i) {
      // The byte offset just after the first space. It is searched for because the markers differ
      // in length: ❌ takes 3 bytes in UTF-8 and ⚠️ takes 6, so the message starts at 4 or at 7.
      const size_t marker = c.lines[i].find(' ') + 1;
      // For example, "❌ Peer 'b': address ..." with the code duplicate-address becomes "❌
      // duplicate-address Peer 'b': address ...", the form built above from the JSON.
      expected.push_back(c.lines[i].substr(0, marker) + c.codes[i] + " " + c.lines[i].substr(marker));
    }
    EXPECT_EQ(messages, expected);
    // The summary's numbers.
    const std::string& summary = c.lines.back();
    // The text before the number keeps 1 from matching inside 11, and stopping at "peer" accepts
    // both "1 peer" and "2 peers".
    EXPECT_NE(summary.find(": " + std::to_string(out["peers"].get<int>()) + " peer"), std::string::npos);
    EXPECT_NE(summary.find(", " + std::to_string(out["enabled"].get<int>()) + " enabled"), std::string::npos);
    if (out["next_address"].is_null())
      EXPECT_NE(summary.find(", pool exhausted;"), std::string::npos);
    else
      EXPECT_NE(summary.find("next address " + out["next_address"].get<std::string>() + ";"), std::string::npos);

    // Compares names, contents and modes after both runs, including those with leftovers that a
    // later change would finish or remove: check reports them and leaves them in place.
    EXPECT_EQ(snapshot(dir), before);
  }
  // Equality works both ways: a code listed here that no case produces fails, and so does a code
  // produced but not listed. A new kind of finding needs a case in the table and its code in this
  // set.
  EXPECT_EQ(seen, (std::set<std::string>{"duplicate-address", "invalid-address", "invalid-public-key",
                                         "client-key-mismatch", "invalid-entry", "duplicate-peer-id",
                                         "address-outside-pool", "server-address", "network-or-broadcast-address",
                                         "missing-key", "missing-client-file", "orphan-client-file",
                                         "loose-permissions", "pool-nearly-exhausted", "interrupted-update",
                                         "staged-change", "temporary-file", "stale-server-key", "stale-endpoint",
                                         "client-file-mismatch", "unreadable-client-file", "duplicate-public-key",
                                         "server-key-as-peer", "blocked-update"}));
}

// Covers the fields beside code and message, which the table does not compare. The tab in the
// first peer id shows the difference between them: the message carries it escaped as a backslash
// and a t, while peer_id holds the real character.
TEST(Check, JsonNamesThePeerTheAddressAndTheFile) {
  TempDir dir;
  // Each entry has its own purpose. The first id cannot name a file, the second repeats the first
  // address, and the third has a number as its address, so its finding carries no ip_address. The
  // third is also disabled, which makes 3 peers and 2 enabled.
  dir.write("server.toml",
            kServer + entry("a\tb", kKey1, "10.10.0.10") + entry("c", kKey2, "10.10.0.10") +
                "\n[[peers]]\npeer_id = \"d\"\nip_address = 7\npublic_key = \"" + kKey4 +
                "\"\nallowed_routes = []\nenabled = false\n",
            0600);
  // Earns two findings: the key made from kSeed1 does not belong to kKey2, the public_key of c,
  // and mode 0644 lets others read it. The first is an error that names both peer and file; the
  // second is a warning that names the file alone.
  dir.write("c.client.toml", gw_client("c", kSeed1), 0644);
  // Matches kKey4 and has a tight mode, so the invalid address stays the only finding about d.
  dir.write("d.client.toml", gw_client("d", kSeed4), 0600);
  auto r = run_ctl({"check", "--json"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  const auto expected = nlohmann::ordered_json::parse(R"json({
    "ok": false, "peers": 3, "enabled": 2, "next_address": "10.10.0.11",
    "errors": [
      {"code": "duplicate-address", "message": "Peer 'c': address 10.10.0.10 is already held by peer 'a\\tb'",
       "peer_id": "c", "ip_address": "10.10.0.10"},
      {"code": "invalid-address", "message": "Peer 'd': ip_address is not a string (7)", "peer_id": "d"},
      {"code": "client-key-mismatch",
       "message": "Client file 'c.client.toml' holds a key that is not the public_key of peer 'c'",
       "peer_id": "c", "file": "c.client.toml"}
    ],
    "warnings": [
      {"code": "missing-client-file",
       "message": "Peer 'a\\tb' cannot have a client file: Peer ID must not contain control characters",
       "peer_id": "a\tb", "ip_address": "10.10.0.10"},
      {"code": "loose-permissions",
       "message": "'c.client.toml' is readable or writable by group or others (mode 0644); it holds a private key",
       "file": "c.client.toml"}
    ]})json");
  // Both sides are parsed, so whitespace plays no part here; the exact layout is checked in
  // ReportsEachFindingAndWritesNothing.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out), expected) << r.out;
}

// When server.toml is missing, is not TOML, lacks a required key or has an invalid server address,
// there is nothing to report findings on. The run then ends with the loader's message on standard
// error and status 1.
TEST(Check, LoaderErrorsStayErrors) {
  // Local to this test, where it hides the Case used by the table.
  struct Case {
    // False leaves the directory without a server.toml, to provoke the read failure.
    bool write;
    std::string toml;
    // Only the first line of standard error is compared, so details that may follow it are not
    // fixed by this test.
    std::string first_line;
  };
  for (const Case& c : {Case{false, "", "Error: Failed to read server.toml"},
                        Case{true, "[[peers]\n", "Error: Failed to parse config"},
                        Case{true, "[server]\nlisten_port = 1\npublic_addr = \"gw\"\n", "Error: Missing identity_key"},
                        Case{true, "[network]\nserver_ip = \"10.10.0\"\n" + kServer,
                             "Error: Invalid server_ip in [network]"}}) {
    SCOPED_TRACE(c.toml);
    TempDir dir;
    if (c.write) dir.write("server.toml", c.toml, 0600);
    // --json makes no difference here: standard output stays empty instead of holding an object,
    // so a caller has to look at the status before parsing.
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"check"};
      if (json) args.push_back("--json");
      auto r = run_ctl(args, {.cwd = dir.path()});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // An ASSERT, because the next line reads element 0, which does not exist when nothing was
      // printed.
      ASSERT_FALSE(lines_of(r.err).empty());
      EXPECT_EQ(lines_of(r.err)[0], c.first_line) << r.err;
    }
  }
}

// Uses files written by the real commands instead of the texts built by the helpers, so it fails
// if add-client or disable-client starts to write something that check objects to.
TEST(Check, FollowsEnrolment) {
  TempDir dir;
  dir.write("server.toml", kServer, 0600);
  for (const char* id : {"a", "b", "c"}) ASSERT_EQ(run_ctl({"add-client", id}, {.cwd = dir.path()}).status, 0);
  // Disabling keeps the entry and its address: b still counts among the 3 peers, only the enabled
  // count drops to 2, and its client file is not reported as an orphan.
  ASSERT_EQ(run_ctl({"disable-client", "b"}, {.cwd = dir.path()}).status, 0);
  auto r = run_ctl({"check"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✅ server.toml: 3 peers, 2 enabled, next address 10.10.0.13; 0 errors, 0 warnings\n");
}

}  // namespace
}  // namespace corvane::testing
