// history: the lines of server.toml.journal as a table of changes, oldest
// first, or as a JSON array; verified as they are read, so that a broken
// chain shows the lines before it and then fails naming the first line that
// does not verify.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/common/unique_fd.h"
#include "tests/support/background_runs.h"
#include "tests/support/journals.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::ordered_json;

// Starts from what journal_change gives for the action and sets each member on top of it by key,
// so a key named twice keeps its last value. `members` is taken by value, which is why its values
// can be moved out.
JournalChange change(std::string_view action, std::vector<std::pair<const char*, Json>> members) {
  JournalChange c = journal_change(action);
  for (auto& [key, value] : members) c[key] = std::move(value);
  return c;
}

// The numeric user id is derived from the name: 0 for root and 1000 for anyone else, so alice and
// bob share an id and differ by name alone. `time` is used as given, so callers must pass it in
// the journal's own form, such as 2026-01-05T09:00:00Z.
JournalEntry at(std::string time, std::string user, std::string command, std::vector<JournalChange> changes) {
  return {{std::move(time), std::move(user), user == "root" ? 0 : 1000, std::move(command)}, std::move(changes)};
}

// A change of every action, one run with two (expire), and one of an
// action this version does not know.
std::vector<JournalEntry> every_action() {
  // A JSON null is a recorded value, unlike a member that is left out. The table shows it as
  // "never" for an expiry and "none" for a note, and a null public_port makes the endpoint show
  // the listen port. The set of lab-pc records no expiry at all, so its row speaks of the note
  // alone.
  const Json none = nullptr;
  // The position of each entry matters: the tests below pick lines by index, and the expire run
  // must stay at index 10. Add new entries at the end, or renumber the selections and the row
  // arithmetic along with kEveryActionTable. The times must keep rising too, because the --since
  // cases expect a tail of this list.
  return {
      at("2026-01-05T09:00:00Z", "root", "bootstrap",
         {change("bootstrap", {{"root_identity", kKey1}, {"public_addr", "vpn.example.com"}, {"listen_port", 8443},
                               {"public_port", none}})}),
      at("2026-01-05T09:10:00Z", "alice", "add-client",
         {change("add", {{"peer_id", "alice-laptop"}, {"ip_address", "10.10.0.10"}, {"public_key", kKey2},
                         {"expires", "2027-01-31"}, {"note", "Alice"}})}),
      at("2026-01-05T09:11:00Z", "alice", "add-client",
         {change("add", {{"peer_id", "lab"}, {"ip_address", "10.10.0.11"}, {"public_key", kKey5}})}),
      at("2026-01-06T08:00:00Z", "bob", "rename-client",
         {change("rename", {{"peer_id", "lab-pc"}, {"old_peer_id", "lab"}, {"ip_address", "10.10.0.11"}})}),
      at("2026-01-06T08:30:00Z", "bob", "rekey-client",
         {change("rekey", {{"peer_id", "alice-laptop"}, {"ip_address", "10.10.0.10"}, {"public_key", kKey3},
                           {"old_public_key", kKey2}})}),
      at("2026-01-06T09:00:00Z", "bob", "disable-client", {peer_change("disable", "lab-pc", "10.10.0.11")}),
      at("2026-01-06T09:05:00Z", "bob", "enable-client", {peer_change("enable", "lab-pc", "10.10.0.11")}),
      at("2026-01-07T10:00:00Z", "alice", "enable-client",
         {change("enable", {{"peer_id", "alice-laptop"}, {"ip_address", "10.10.0.10"}, {"expires", "2027-06-30"},
                            {"old_expires", none}})}),
      at("2026-01-07T10:05:00Z", "alice", "set-client",
         {change("set", {{"peer_id", "alice-laptop"}, {"ip_address", "10.10.0.10"}, {"expires", none},
                         {"old_expires", "2027-06-30"}, {"note", "Alice's laptop"}, {"old_note", none}})}),
      at("2026-01-07T10:06:00Z", "alice", "set-client",
         {change("set", {{"peer_id", "lab-pc"}, {"ip_address", "10.10.0.11"}, {"note", none},
                         {"old_note", "in the lab"}})}),
      at("2026-01-08T00:00:00Z", "root", "expire",
         {peer_change("expire", "alice-laptop", "10.10.0.10"), peer_change("expire", "lab-pc", "10.10.0.11")}),
      at("2026-01-08T07:00:00Z", "root", "refresh-clients", {peer_change("refresh", "lab-pc", "10.10.0.11")}),
      at("2026-01-08T07:30:00Z", "root", "set-endpoint",
         {change("set-endpoint", {{"public_addr", "vpn2.example.com"}, {"old_public_addr", "vpn.example.com"},
                                  {"listen_port", 443}, {"old_listen_port", 8443}, {"public_port", none},
                                  {"old_public_port", none}})}),
      at("2026-01-08T07:40:00Z", "root", "set-endpoint",
         {change("set-endpoint", {{"public_addr", "vpn2.example.com"}, {"old_public_addr", "vpn2.example.com"},
                                  {"listen_port", 443}, {"old_listen_port", 443}, {"public_port", 4443},
                                  {"old_public_port", none}})}),
      at("2026-01-09T12:00:00Z", "root", "rotate-root",
         {change("rotate-root", {{"root_identity", kKey4}, {"old_root_identity", kKey1}})}),
      at("2026-01-09T12:30:00Z", "bob", "remove-client",
         {change("remove", {{"peer_id", "lab-pc"}, {"ip_address", "10.10.0.11"}, {"public_key", kKey5}})}),
      at("2026-01-10T06:00:00Z", "root", "restore", {change("restore", {{"root_identity", kKey4}, {"clients", 3}})}),
      at("2026-01-10T06:10:00Z", "alice", "add-client", {journal_change("edited-outside")}),
      at("2026-01-10T07:00:00Z", "alice", "future-command", {change("teleport", {{"peer_id", "alice-laptop"}})}),
  };
}

const std::vector<std::string> kEveryActionTable = {
    "TIME                  USER   COMMAND          PEER          CHANGE",
    "2026-01-05T09:00:00Z  root   bootstrap                      bootstrapped: root d75a9801…, endpoint vpn.example.com:8443",
    "2026-01-05T09:10:00Z  alice  add-client       alice-laptop  added 10.10.0.10",
    "2026-01-05T09:11:00Z  alice  add-client       lab           added 10.10.0.11",
    "2026-01-06T08:00:00Z  bob    rename-client    lab-pc        renamed from lab",
    "2026-01-06T08:30:00Z  bob    rekey-client     alice-laptop  key 3d4017c3… → fc51cd8e…",
    "2026-01-06T09:00:00Z  bob    disable-client   lab-pc        disabled",
    "2026-01-06T09:05:00Z  bob    enable-client    lab-pc        enabled",
    "2026-01-07T10:00:00Z  alice  enable-client    alice-laptop  enabled, expires never → 2027-06-30",
    "2026-01-07T10:05:00Z  alice  set-client       alice-laptop  expires 2027-06-30 → never; note none → \"Alice's laptop\"",
    "2026-01-07T10:06:00Z  alice  set-client       lab-pc        note \"in the lab\" → none",
    "2026-01-08T00:00:00Z  root   expire           alice-laptop  disabled: expired",
    "2026-01-08T00:00:00Z  root   expire           lab-pc        disabled: expired",
    "2026-01-08T07:00:00Z  root   refresh-clients  lab-pc        client file rewritten",
    "2026-01-08T07:30:00Z  root   set-endpoint                   endpoint vpn.example.com:8443 → vpn2.example.com:443",
    "2026-01-08T07:40:00Z  root   set-endpoint                   endpoint vpn2.example.com:443 → vpn2.example.com:4443",
    "2026-01-09T12:00:00Z  root   rotate-root                    root d75a9801… → 278117fc…",
    "2026-01-09T12:30:00Z  bob    remove-client    lab-pc        removed 10.10.0.11",
    "2026-01-10T06:00:00Z  root   restore                        restored: root 278117fc…, 3 client files",
    "2026-01-10T06:10:00Z  alice  add-client                     server.toml edited outside corvane-ctl",
    "2026-01-10T07:00:00Z  alice  future-command   alice-laptop  teleport",
};

// The JSON history prints of these lines: each line as stored, one element
// a line.
std::string json_of(const std::vector<std::string>& lines) {
  // No elements gives the brackets on one line, which the general form below would not: it would
  // put a line feed between them.
  if (lines.empty()) return "[]\n";
  std::string out = "[";
  // While `out` holds just the opening bracket its size is 1, which marks the first element and
  // leaves out the comma. Lines a and b become "[", "  a,", "  b" and "]", each on its own line.
  for (const std::string& line : lines) out += (out.size() == 1 ? "\n  " : ",\n  ") + line;
  return out + "\n]\n";
}

// The heading and these rows of kEveryActionTable.
std::vector<std::string> table_rows(const std::vector<size_t>& rows) {
  // The heading is there even when `rows` is empty: a filter that matches nothing still prints it.
  std::vector<std::string> table = {kEveryActionTable[0]};
  for (size_t row : rows) table.push_back(kEveryActionTable[row]);
  return table;
}

// The table is `expected` with its columns as wide as what it shows, which
// may be narrower than in `expected`.
void expect_table(const std::string& out, const std::vector<std::string>& expected) {
  auto squeezed = [](std::string text) {
    // Takes one space out of the first run of three until no such run is left, so a gap of five
    // shrinks to two while the two-space gap between columns stays. An empty PEER cell merges with
    // the gaps around it, so this comparison cannot tell which column is empty; the exact
    // comparison of the full table does that.
    for (size_t at; (at = text.find("   ")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  std::vector<std::string> shown = lines_of(out), wanted;
  // Must look at the raw output, before the squeezing changes the gaps in it.
  for (const std::string& line : shown) EXPECT_FALSE(line.ends_with(' ')) << line;
  for (std::string& line : shown) line = squeezed(line);
  // The expected rows are squeezed the same way, since they carry the padding of the full table:
  // without the long peer ids, for instance, the real PEER column is narrower.
  for (const std::string& line : expected) wanted.push_back(squeezed(line));
  EXPECT_EQ(shown, wanted) << out;
}

TEST(History, TableOfEveryActionAndTheSameLinesAsJson) {
  TempDir dir;
  const std::vector<std::string> lines = chained_lines(every_action());
  dir.write("server.toml.journal", journal_text(lines));

  auto table = run_ctl({"history"}, {.cwd = dir.path()});
  ASSERT_EQ(table.status, 0) << table.err;
  // Compared without squeezing: all rows are shown here, so the column widths must match to the
  // space.
  EXPECT_EQ(lines_of(table.out), kEveryActionTable) << table.out;
  EXPECT_EQ(table.out.back(), '\n');
  EXPECT_EQ(table.err, "");

  auto json = run_ctl({"history", "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(json.status, 0) << json.err;
  // The elements must be the stored lines byte for byte. Output that was parsed and written again
  // with other spacing or member order would fail here.
  EXPECT_EQ(json.out, json_of(lines));
}

TEST(History, PeerIdAndSinceSelectLines) {
  TempDir dir;
  const std::vector<std::string> lines = chained_lines(every_action());
  dir.write("server.toml.journal", journal_text(lines));
  struct Case {
    std::vector<std::string> args;
    std::vector<size_t> lines;  // of the journal, from 0, that --json prints
    std::vector<size_t> rows;   // of kEveryActionTable, from 1, that the table shows
  };
  const Case cases[] = {
      // As the id is now and as it was: the line of a rename names both.
      {{"lab"}, {2, 3}, {3, 4}},
      // One row of the run that changed two entries; the whole line in JSON.
      {{"lab-pc"}, {3, 5, 6, 9, 10, 11, 15}, {4, 6, 7, 10, 12, 13, 17}},
      {{"nobody"}, {}, {}},
      // A date counts from the start of its day in UTC.
      {{"--since", "2026-01-09"}, {14, 15, 16, 17, 18}, {16, 17, 18, 19, 20}},
      {{"--since", "2026-01-10T08:00:00+02:00"}, {16, 17, 18}, {18, 19, 20}},
      {{"--since=2026-01-09T12:30:01Z"}, {16, 17, 18}, {18, 19, 20}},
      {{"alice-laptop", "--since", "2026-01-08"}, {10, 18}, {11, 20}},
      {{"--since", "2030-01-01"}, {}, {}},
  };
  for (const Case& c : cases) {
    // Names the arguments of the failing case, as the cases have no label.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto table = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(table.status, 0) << table.err;
    // Squeezed comparison, because the selected rows may need narrower columns than the full
    // table.
    expect_table(table.out, table_rows(c.rows));

    args.push_back("--json");
    auto json = run_ctl(args, {.cwd = dir.path()});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> selected;
    for (size_t line : c.lines) selected.push_back(lines[line]);
    EXPECT_EQ(json.out, json_of(selected));
  }
}

TEST(History, SinceCountsBackFromNowAndRefusesWhatDoesNotRead) {
  using namespace std::chrono;
  // Writes a time in the form the journal uses, in UTC and whole seconds. The text takes 20
  // characters and a terminating null, well within the buffer.
  auto utc = [](system_clock::time_point t) {
    const std::time_t seconds = system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text);
  };
  // Read once, so the three ages are relative to the same instant. The program reads its own clock
  // a little later; the ages keep at least two hours from each limit, so that delay cannot change
  // which lines are selected.
  const auto now = system_clock::now();
  TempDir dir;
  const std::vector<std::string> lines =
      chained_lines({at(utc(now - days(40)), "alice", "add-client", {peer_change("add", "old", "10.10.0.10")}),
                     at(utc(now - hours(50)), "alice", "add-client", {peer_change("add", "new", "10.10.0.11")}),
                     at(utc(now - hours(1)), "alice", "add-client", {peer_change("add", "newer", "10.10.0.12")})});
  dir.write("server.toml.journal", journal_text(lines));
  // `first` is the index of the oldest line still selected. 30d drops the line of 40 days ago,
  // giving 1; 48h also drops the one of 50 hours ago, giving 2; 3d is 72 hours, which takes that
  // one in again, giving 1.
  for (const auto& [since, first] : {std::pair{"30d", 1}, std::pair{"48h", 2}, std::pair{"3d", 1}}) {
    auto r = run_ctl({"history", "--since", since, "--json"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The braces hold two iterators, so this builds a vector from that range: the tail of `lines`
    // beginning at `first`.
    EXPECT_EQ(r.out, json_of({lines.begin() + first, lines.end()})) << since;
  }

  // One peer id at most.
  auto two = run_ctl({"history", "a", "b"}, {.cwd = dir.path()});
  // Bad arguments end with status 2, apart from the status 1 of a journal that does not verify.
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.out, "");

  // In order: a word, a day that February does not have, a time with neither Z nor an offset, a
  // negative span and an empty value. The span starts with a dash, yet must be taken as the value
  // of --since and be quoted in the message, not read as another option.
  for (const char* since : {"yesterday", "2026-02-30", "2026-01-01T10:00:00", "-3d", ""}) {
    auto r = run_ctl({"history", "--since", since}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 2) << since;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("invalid value '" + std::string(since) + "' for '--since': ")) << r.err;
  }
}

TEST(History, NothingRecordedYet) {
  TempDir dir;
  // The order matters: the directory is shared by both rounds, so the one without a journal has to
  // run before the empty file is written.
  for (bool empty_file : {false, true}) {
    if (empty_file) dir.write("server.toml.journal", "");
    auto table = run_ctl({"history"}, {.cwd = dir.path()});
    EXPECT_EQ(table.status, 0) << table.err;
    // This message stands for a journal with no lines at all. A filter that selects none of the
    // existing lines prints the table heading instead.
    EXPECT_EQ(table.out, "✅ No changes recorded yet\n");
    auto json = run_ctl({"history", "--json"}, {.cwd = dir.path()});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "[]\n");
  }
}

TEST(History, ABrokenChainShowsTheLinesBeforeItThenFailsNamingTheLine) {
  const std::vector<std::string> lines = chained_lines(every_action());
  auto without = [&](size_t at) {
    std::vector<std::string> edited = lines;
    edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(at));
    return edited;
  };
  auto swapped = [&](size_t a, size_t b) {
    std::vector<std::string> edited = lines;
    std::swap(edited[a], edited[b]);
    return edited;
  };
  std::vector<std::string> edited = lines;
  // Swaps in an address of the same length, leaving valid JSON, so that only the chain can reveal
  // the change. Should the address no longer be in this line, find returns npos and replace
  // throws.
  edited[1].replace(edited[1].find("10.10.0.10"), 10, "10.10.0.99");
  std::vector<std::string> not_json = lines;
  // An object that breaks off after its first key; the line feed after it is still there.
  not_json[2] = "{\"time\":";
  struct Case {
    std::string label;
    std::string journal;
    size_t shown;  // lines, from the first
    std::string error;
  };
  const Case cases[] = {
      // The edited line itself still follows its predecessor.
      {"an edited line", journal_text(edited), 2, "Error: server.toml.journal line 3 does not follow line 2"},
      {"a removed line", journal_text(without(3)), 3, "Error: server.toml.journal line 4 does not follow line 3"},
      {"swapped lines", journal_text(swapped(4, 5)), 4, "Error: server.toml.journal line 5 does not follow line 4"},
      {"the first line removed", journal_text(without(0)), 0,
       "Error: server.toml.journal line 1 does not begin the chain"},
      {"a line that is not JSON", journal_text(not_json), 2, "Error: server.toml.journal line 3 is not JSON"},
      {"a last line cut short", journal_text(lines).substr(0, journal_text(lines).size() - 1), lines.size() - 1,
       "Error: server.toml.journal line " + std::to_string(lines.size()) + " is cut short (no line feed ends it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml.journal", c.journal);

    auto table = run_ctl({"history"}, {.cwd = dir.path()});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(lines_of(table.err), std::vector<std::string>{c.error});
    // The expire run has two rows; the lines before it have one each.
    std::vector<size_t> rows;
    // `shown` counts lines, and the expire run is the eleventh, so more than 10 lines include it
    // and add one row. The journal cut short shows 18 lines, hence rows 1 to 19.
    for (size_t row = 1; row <= c.shown + (c.shown > 10 ? 1 : 0); ++row) rows.push_back(row);
    std::vector<std::string> expected = table_rows(rows);
    // The edited line is printed before the break is found on the next one, so the table carries
    // the altered address in row 2.
    if (c.label == "an edited line") expected[2].replace(expected[2].find("10.10.0.10"), 10, "10.10.0.99");
    // With no verified line the table prints nothing, not even its heading, while the JSON form
    // still prints an empty array.
    if (c.shown == 0) expected.clear();
    expect_table(table.out, expected);

    auto json = run_ctl({"history", "--json"}, {.cwd = dir.path()});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(lines_of(json.err), std::vector<std::string>{c.error});
    // Taken from the damaged journal and not from `lines`, so the edited line is expected as it
    // was edited.
    std::vector<std::string> before = lines_of(c.journal);
    before.resize(c.shown);
    EXPECT_EQ(json.out, json_of(before));
  }
}

// The journal is text anyone who can write the directory may have edited:
// what it holds is shown escaped, and a member of a type no writer records
// is shown as far as it can be.
TEST(History, HostileTextIsShownEscapedAndOddMembersAsFarAsTheyCanBe) {
  // Holds an escape character that begins a terminal colour sequence, and U+202E, which reverses
  // the direction of the text after it.
  const std::string id = "x\x1b[31m\xE2\x80\xAE" "y";
  TempDir dir;
  // Three lines: the id as a peer, the id as a former name, and one run of six changes whose
  // members have the wrong type or are absent. The lines are chained like honest ones, so
  // verification passes and the display alone is tested.
  dir.write("server.toml.journal",
            journal_text(chained_lines({
                at("2026-01-05T09:00:00Z", "eve\n", "add-client", {peer_change("add", id, "10.10.0.1\xC2\x85")}),
                at("2026-01-05T09:01:00Z", "eve", "rename-client",
                   {change("rename", {{"peer_id", "ok"}, {"old_peer_id", id}, {"ip_address", "10.10.0.10"}})}),
                at("2026-01-05T09:02:00Z", "eve", "set-client\x07",
                   {change("set", {{"peer_id", "ok"}, {"note", "\xE2\x81\xA6hi"}, {"old_note", 5}}),
                    change("add", {{"peer_id", Json::array({1})}, {"ip_address", 5}, {"public_key", true}}),
                    change("rekey", {{"peer_id", "ok"}, {"public_key", 7}, {"old_public_key", "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}),
                    change("set-endpoint", {{"public_addr", Json::object({{"a", 1}})}}),
                    change("restore", {{"root_identity", nullptr}, {"clients", "many"}}),
                    change("\xE2\x80\xAEodd", {})}),
            })));
  auto r = run_ctl({"history"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Columns are measured on the escaped text: the id takes 18 characters once escaped, which sets
  // the width of PEER. A value that cannot be shown becomes a question mark, though the number 5
  // as an address and the text "many" as a count are printed as they are. The odd old key keeps
  // "ab" and three of its four é, which is 2 + 3 × 2 = 8 bytes.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "TIME                  USER   COMMAND           PEER                CHANGE",
                "2026-01-05T09:00:00Z  eve\\n  add-client        x\\u001B[31m\\u202Ey  added 10.10.0.1\\u0085",
                "2026-01-05T09:01:00Z  eve    rename-client     ok                  renamed from x\\u001B[31m\\u202Ey",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007  ok                  note ? → \"\\u2066hi\"",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007  ?                   added 5",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007  ok                  key abééé… → ?",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007                      endpoint ?:? → ?:?",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007                      restored: root ?, many client files",
                "2026-01-05T09:02:00Z  eve    set-client\\u0007                      \\u202Eodd",
            }))
      << r.out;

  // The id as stored selects its lines.
  auto mine = run_ctl({"history", id, "--json"}, {.cwd = dir.path()});
  ASSERT_EQ(mine.status, 0) << mine.err;
  // The first line has the id as peer_id and the second as old_peer_id; the third does not name
  // it.
  EXPECT_EQ(Json::parse(mine.out).size(), 2u);
}

// The journal is read in blocks: a line may span several of them.
TEST(History, LongLinesAcrossReads) {
  std::vector<JournalEntry> entries;
  // A short line between two long ones checks that what is left over from one line is carried
  // correctly into the next.
  for (size_t size : {size_t{300'000}, size_t{10}, size_t{1'200'000}})
    entries.push_back(at("2026-01-05T09:00:00Z", "alice", "add-client",
                         {change("add", {{"peer_id", "a"}, {"ip_address", "10.10.0.10"}, {"note", std::string(size, 'n')}})}));
  const std::vector<std::string> lines = chained_lines(entries);
  TempDir dir;
  dir.write("server.toml.journal", journal_text(lines));
  auto r = run_ctl({"history", "--json"}, {.cwd = dir.path()});
  // Only the start of the error text is printed, as it might quote a very long line.
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
  // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ would print both texts, of about 1.5 MB
  // each, on failure.
  EXPECT_TRUE(r.out == json_of(lines));
}

// A reader takes no lock: it runs while a writer holds the directory's.
TEST(History, ReadsWhileTheDirectoryIsLocked) {
  TempDir dir;
  dir.write("server.toml.journal", journal_text(chained_lines(every_action())));
  // flock belongs to the open file description, so a lock the program asked for through its own
  // open of the directory would conflict with this one. O_CLOEXEC keeps a started program from
  // inheriting this descriptor.
  UniqueFd locked(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(locked);
  ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);
  // `locked` is released at the end of the test, after this wait, so the run has to finish while
  // the exclusive lock is still held.
  EXPECT_EQ(wait_bounded(start_ctl(dir.path(), {"history"})), 0);
}

}  // namespace
}  // namespace corvane::testing
