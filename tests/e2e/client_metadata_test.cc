// Expiry and note of a client: the comment lines after an entry's header,
// written by add-client, set-client and enable-client, shown by
// list-clients and check, acted on by expire; every other byte of a
// hand-written file stays. Moments are taken relative to this machine's
// clock: a date long past and dates well ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ctl_runs.h"
#include "tests/support/http_server.h"
#include "tests/support/keys.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_edits.h"

namespace corvane::testing {
namespace {

using namespace std::chrono;

const std::string kServer =
    "# Corvane Server Configuration\n\n[server]\nlisten_port = 8443\npublic_addr = \"vpn.example.org\"\n"
    "identity_key = \"" + kSeed1 + "\"\n\n[network]\nserver_ip = \"10.10.0.1\"\n\n# Peers configuration\n";

const std::string kPast = "2001-01-01";

// The UTC date `offset` from now.
std::string date_from_now(hours offset) {
  // system_clock counts from the UTC epoch, so flooring to days gives the UTC calendar date
  // whatever the machine's time zone. An offset that lands at 23:59 UTC still yields that same
  // day, not the next one.
  const year_month_day date(floor<days>(system_clock::now() + offset));
  // The text takes ten characters and a terminator. snprintf is given the real size, so it could
  // not write past the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}
// Computed once when the program starts, so every test that uses it compares against the same
// text. 400 days ahead is far enough that check does not report it as expiring soon.
const std::string kFuture = date_from_now(hours(400 * 24));
// Three days ahead is near enough for check to report expires-soon, and far enough not to pass
// while the tests run.
const std::string kSoon = date_from_now(hours(3 * 24));

// Unlike an entry add-client writes: `metadata` lines after the header, the
// address 10.10.0.HOST, the final line feed optional.
std::string entry(const std::string& id, unsigned host, const std::string& metadata, bool enabled = true,
                  bool final_line_feed = true) {
  // An entry is a blank line, the header, the metadata and five key lines, so seven lines plus one
  // for each metadata line. The metadata must bring its own final line feed, or its last line
  // would swallow peer_id. All entries share the public key of 64 times 'c', which the rekey test
  // makes use of.
  return "\n[[peers]]\n" + metadata + "peer_id = \"" + id + "\"\npublic_key = \"" + std::string(64, 'c') +
         "\"\nip_address = \"10.10.0." + std::to_string(host) + "\"\nallowed_routes = [\"0.0.0.0/0\"]\nenabled = " +
         (enabled ? "true" : "false") + (final_line_feed ? "\n" : "");
}

// The expiry line right after the header of the entry `id`, the header line
// and the expiry line alone before its peer_id; empty when it is not so.
std::string written_expiry(const std::string& text, const std::string& id) {
  const std::string head = "\n[[peers]]\n# expires = ";
  // The search starts from the entry's peer_id line and goes backwards, because the ids are unique
  // in a file and the expiry lines are not. The match begins at the line feed that ends the line
  // before peer_id, which is also where the value has to end.
  const size_t end = text.find("\npeer_id = \"" + id + "\"\n");
  if (end == std::string::npos) return "";
  // The last head at or before that point may belong to an earlier entry when this one has no
  // expiry of its own.
  const size_t start = text.rfind(head, end);
  if (start == std::string::npos) return "";
  const std::string value = text.substr(start + head.size(), end - start - head.size());
  // A line feed in the value means that something stands between the expiry line and peer_id: a
  // note, another comment, or the rest of an earlier entry. Only a value that fills its line up to
  // peer_id counts, so a non-empty result also proves that no note line was written.
  return value.find('\n') == std::string::npos ? value : "";
}

// "YYYY-MM-DDTHH:MM:SSZ".
bool is_utc_second(std::string_view value) {
  // Each '0' stands for any digit and every other character for itself. Only the form is tested,
  // not the ranges: 9999-99-99T99:99:99Z would pass.
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  // The sizes must agree before the loop, which indexes both strings by the length of the shape.
  if (value.size() != kShape.size()) return false;
  // The cast to unsigned char is needed because isdigit is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(value[i])) : value[i] != kShape[i]) return false;
  return true;
}

TEST(ClientMetadata, AddClientWritesTheLinesAndReportsAsBefore) {
  // The same client is added in two directories that start out equal, once without and once with
  // the options. The plain run supplies the expected first two lines of the report, so the test
  // does not have to know their wording.
  TempDir plain, dir;
  plain.write("server.toml", kServer);
  dir.write("server.toml", kServer);
  auto before = ctl(plain, {"add-client", "alice"});
  ASSERT_EQ(before.status, 0) << before.err;
  auto r = ctl(dir, {"add-client", "alice", "--expires", kFuture, "--note", "Alice's \"work\" laptop \\ é"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out)[0], lines_of(before.out)[0]);
  EXPECT_EQ(lines_of(r.out)[1], lines_of(before.out)[1]);
  EXPECT_EQ(lines_of(r.out)[2], "   Expires: " + kFuture);
  // Exactly one line more than the plain report: the expiry is shown and the note is not
  // mentioned.
  EXPECT_EQ(lines_of(r.out).size(), lines_of(before.out).size() + 1);
  // A moment with an offset is turned into UTC: 18:00 at +02:00 becomes 16:00:00Z. The JSON report
  // carries the converted form, not the text that was typed.
  r = ctl(dir, {"add-client", "bob", "--expires", "2090-06-30T18:00:00+02:00", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["expires"], "2090-06-30T16:00:00Z") << r.out;
  const std::string text = dir.read("server.toml");
  // A plain date is stored as it was given, without a time. In the note each quote and each
  // backslash gets a backslash before it, while the é stays as it is. The expiry comes first, then
  // the note, both directly under the header.
  EXPECT_NE(text.find("\n[[peers]]\n# expires = " + kFuture + "\n# note = \"Alice's \\\"work\\\" laptop \\\\ é\"\n"
                      "peer_id = \"alice\"\n"),
            std::string::npos)
      << text;

  // The other forms, as they are written; an empty note is none.
  const struct {
    // Fractions of a second are cut off, not rounded: 18:00:00.999 is stored as 18:00:00. For
    // durations the exact second depends on when the command runs, so "400d" is matched by its
    // date and the T, and "36h" by its form alone.
    std::string when;
    std::string written;  // the value's start; all of it has the UTC form
  } forms[] = {
      {"2090-06-30T18:00:00+02:00", "2090-06-30T16:00:00Z"},
      {"2090-06-30T18:00:00.999Z", "2090-06-30T18:00:00Z"},
      {"36h", ""},
      {"400d", date_from_now(hours(400 * 24)) + "T"},
  };
  int n = 0;
  for (const auto& form : forms) {
    // Every form gets an id of its own, p0 to p3, because they are all added to the same file.
    const std::string id = "p" + std::to_string(n++);
    r = ctl(dir, {"add-client", id, "--expires", form.when, "--note", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string value = written_expiry(dir.read("server.toml"), id);
    EXPECT_TRUE(value.starts_with(form.written) && is_utc_second(value))
        << form.when << "\n"
        << dir.read("server.toml");
  }
}

// --if-missing on an enrolled id changes nothing, but never drops an
// expiry or note it was given without a word.
TEST(ClientMetadata, IfMissingRefusesAnExpiryOrNoteThatDiffers) {
  TempDir dir;
  // alice has both an expiry and a note and bob has neither, so the two kinds of disagreement can
  // be told apart: another value, and a value where there is none.
  const std::string before = kServer + entry("alice", 10, "# expires = 2090-06-30T16:00:00Z\n# note = \"n\"\n") +
                             entry("bob", 11, "");
  dir.write("server.toml", before);
  // Moments are compared, not their spelling: 18:00+02:00 agrees with the stored 16:00:00Z, and
  // one second more does not. A duration such as 30d is accepted next to any existing expiry,
  // since it means another moment on every run and a repeated script would otherwise always fail.
  const struct {
    std::vector<std::string> options;
    std::string error;  // "" when accepted
  } cases[] = {
      {{}, ""},
      {{"--expires", "2090-06-30T18:00:00+02:00"}, ""},
      {{"--expires", "2090-06-30T16:00:00Z", "--note", "n"}, ""},
      {{"--expires", "30d"}, ""},
      {{"--expires", "2090-06-30"}, "Error: Peer 'alice' exists with another expiry; use set-client\n"},
      {{"--expires", "2090-06-30T16:00:01Z"}, "Error: Peer 'alice' exists with another expiry; use set-client\n"},
      {{"--note", "m"}, "Error: Peer 'alice' exists with another note; use set-client\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"add-client", "alice", "--if-missing"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto r = ctl(dir, args);
    // A refusal exits with 1, as opposed to the 2 of the usage errors below, since the arguments
    // are well formed and only disagree with the file.
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.out, "✅ Peer 'alice' is already enrolled with IP 10.10.0.10\n");
    }
    // The file has to stay the same byte for byte in the accepted cases too.
    EXPECT_EQ(dir.read("server.toml"), before);
  }
  // An entry without an expiry has none to agree with.
  for (const std::string& when : {std::string("30d"), kFuture}) {
    // Here even the duration is refused. Accepting it would report success for a client that never
    // expires although an expiry was asked for.
    auto r = ctl(dir, {"add-client", "bob", "--if-missing", "--expires", when});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Peer 'bob' exists with another expiry; use set-client\n");
  }
  EXPECT_EQ(dir.read("server.toml"), before);
}

TEST(ClientMetadata, BadValuesAreUsageErrorsNamingThem) {
  // The fragments hold just enough to identify the message. Where the value is part of it, it is
  // quoted as typed, with a line feed shown as \n so that the error stays on one line. The note of
  // 201 characters is one over the limit.
  const struct {
    std::vector<std::string> args;
    std::string in_err;
  } cases[] = {
      {{"add-client", "a", "--expires", "2027-02-30"}, "invalid value '2027-02-30' for '--expires': no such date"},
      {{"add-client", "a", "--expires", kPast}, "invalid value '" + kPast + "' for '--expires': that moment has"},
      {{"add-client", "a", "--expires", "2001-01-01T00:00:00Z"}, "'2001-01-01T00:00:00Z'"},
      {{"add-client", "a", "--expires", "next week"}, "invalid value 'next week' for '--expires': expected"},
      {{"add-client", "a", "--expires", "0d"}, "'0d'"},
      {{"add-client", "a", "--note", "two\nlines"}, "invalid value 'two\\nlines' for '--note': a note must not"},
      {{"add-client", "a", "--note", std::string(201, 'x')}, "longer than 200 characters"},
      {{"set-client", "a"}, "at least one of '--expires', '--no-expiry', '--note', '--no-note' is required"},
      {{"set-client", "a", "--expires", kFuture, "--no-expiry"}, "cannot be used with"},
      {{"set-client", "a", "--note", "x", "--no-note"}, "cannot be used with"},
      {{"enable-client", "a", "--expires", "2027-13-01"}, "no such date"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The entry "a" exists, so set-client and enable-client cannot fail for want of a peer, and
    // the add-client cases show that the value is rejected before the duplicate id matters.
    dir.write("server.toml", kServer + entry("a", 10, ""));
    auto r = ctl(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", 10, ""));
    // The listing must hold nothing but the configuration: a usage error ends the command before
    // it creates any other file, such as the journal that successful runs leave next to it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"server.toml"});
  }
}

TEST(ClientMetadata, SetClientChangesOnlyThoseLinesOfHandWrittenFiles) {
  const std::string exp = "# expires = " + kFuture + "\n";
  const std::string note = "# note = \"Bob\"\n";
  const std::string around = "# a comment of the operator's\n";
  // New lines go directly under the header, above the operator's comments, expiry before note. A
  // line that exists already is replaced where it stands, so in the second case the comments
  // around it keep their places. The file's own line endings are used for added lines, and a
  // missing final line feed stays missing. `out` is the part of the report after the address, with
  // the note escaped as in the file.
  const struct {
    std::string label;
    std::string before;
    std::vector<std::string> args;
    std::string after;
    std::string out;
  } cases[] = {
      {"added among other comments", kServer + entry("a", 10, around) + entry("b", 11, around + "  # indented\n"),
       {"--expires", kFuture, "--note", "Bob"},
       kServer + entry("a", 10, around) + entry("b", 11, exp + note + around + "  # indented\n"),
       "expires " + kFuture + ", note \"Bob\""},
      {"note replaced, expiry kept", kServer + entry("b", 11, around + exp + "# note = \"old\"\n" + around),
       {"--note", "Bob"}, kServer + entry("b", 11, around + exp + note + around),
       "expires " + kFuture + ", note \"Bob\""},
      {"quotes and backslashes read back as written", kServer + entry("b", 11, ""), {"--note", "say \"hi\" \\o/"},
       kServer + entry("b", 11, "# note = \"say \\\"hi\\\" \\\\o/\"\n"), "expires never, note \"say \\\"hi\\\" \\\\o/\""},
      {"both deleted", kServer + entry("b", 11, exp + around + note), {"--no-expiry", "--no-note"},
       kServer + entry("b", 11, around), "expires never, note none"},
      {"an empty note deletes it", kServer + entry("b", 11, note), {"--note", ""}, kServer + entry("b", 11, ""),
       "expires never, note none"},
      {"CRLF", crlf(kServer + entry("b", 11, note)), {"--expires", kFuture},
       crlf(kServer + entry("b", 11, exp + note)), "expires " + kFuture + ", note \"Bob\""},
      {"last entry without a final line feed", kServer + entry("a", 10, "") + entry("b", 11, "", true, false),
       {"--expires", kFuture}, kServer + entry("a", 10, "") + entry("b", 11, exp, true, false),
       "expires " + kFuture + ", note none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("server.toml", c.before);
    std::vector<std::string> args = {"set-client", "b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = ctl(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Updated peer 'b' (IP 10.10.0.11): " + c.out + "\n");
    EXPECT_EQ(dir.read("server.toml"), c.after);
    // What was written reads back.
    r = ctl(dir, {"list-clients", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

TEST(ClientMetadata, ListClientsShowsExpiryAndNote) {
  TempDir dir;
  dir.write("server.toml", kServer + entry("a", 10, "# expires = " + kFuture + "\n# note = \"Al \\u0007 x\"\n") +
                               entry("bb", 11, ""));
  auto r = ctl(dir, {"list-clients"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A control character in a hand-written note makes the note invalid, and
  // the note alone; set a readable one instead.
  EXPECT_EQ(lines_of(r.out).at(1),
            "a        10.10.0.10  " + std::string(64, 'c') + "  true     " + kFuture + "  invalid");
  r = ctl(dir, {"list-clients", "--json"});
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)[0]["expires"], kFuture) << r.out;
  // JSON gives null both for a note that does not read and for one that is absent; the table tells
  // them apart by the word "invalid".
  EXPECT_TRUE(nlohmann::ordered_json::parse(r.out)[0]["note"].is_null()) << r.out;
  dir.write("server.toml", kServer + entry("a", 10, "# expires = " + kFuture + "\n# note = \"Al's \\\"pc\\\"\"\n") +
                               entry("bb", 11, ""));
  r = ctl(dir, {"list-clients"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The columns are as wide as their widest cell plus two spaces. "PUBLIC KEY" has 10 characters
  // over a key of 64, hence 64 - 10 + 2 spaces. The last row ends right after "never", without
  // padding for its empty note. The note is shown unescaped here.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "PEER ID  ADDRESS     PUBLIC KEY" + std::string(64 - 10 + 2, ' ') + "ENABLED  EXPIRES     NOTE",
                "a        10.10.0.10  " + std::string(64, 'c') + "  true     " + kFuture + "  Al's \"pc\"",
                "bb       10.10.0.11  " + std::string(64, 'c') + "  true     never"}));
  r = ctl(dir, {"list-clients", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  EXPECT_EQ(list[0]["expires"], kFuture);
  EXPECT_EQ(list[0]["note"], "Al's \"pc\"");
  EXPECT_TRUE(list[1]["expires"].is_null());
  EXPECT_TRUE(list[1]["note"].is_null());
}

TEST(ClientMetadata, CheckReportsExpiredSoonAndInvalid) {
  TempDir dir;
  // One entry for each outcome. "off" has expired too but is disabled already, so it must not be
  // reported, and "later" lies beyond the range of the warning. In "bad" the expiry follows a
  // note, which is allowed; only its date is wrong.
  dir.write("server.toml", kServer + entry("gone", 10, "# expires = " + kPast + "\n") +
                               entry("off", 11, "# expires = " + kPast + "\n", false) +
                               entry("soon", 12, "# expires = " + kSoon + "\n") +
                               entry("later", 13, "# expires = " + kFuture + "\n") +
                               entry("bad", 14, "# note = \"x\"\n# expires = 2027-02-30\n"));
  auto r = ctl(dir, {"check", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  std::vector<std::string> found;
  for (const char* kind : {"errors", "warnings"})
    for (const auto& f : report[kind]) {
      // Other findings are skipped, so that the comparison does not depend on what else check has
      // to say about these entries. Errors are collected before warnings, which is why the order
      // differs from that of the file.
      const std::string code = f["code"];
      if (code == "expired" || code == "expires-soon" || code == "invalid-metadata")
        found.push_back(code + " " + std::string(f["peer_id"]));
    }
  EXPECT_EQ(found, (std::vector<std::string>{"invalid-metadata bad", "expired gone", "expires-soon soon"}));
  EXPECT_NE(r.out.find("line 47 (# expires = 2027-02-30): no such date"), std::string::npos) << r.out;
}

TEST(ClientMetadata, ExpireDisablesWhatHasPassedOnceAndOnlyThat) {
  TempDir dir;
  // Two entries are due, one written as a date and one as a moment with an offset. The other three
  // must be left alone for three different reasons: already disabled, not yet due, and without an
  // expiry.
  const std::string before = kServer + entry("gone", 10, "# expires = " + kPast + "\n# note = \"n\"\n") +
                             entry("off", 11, "# expires = " + kPast + "\n", false) +
                             entry("later", 12, "# expires = " + kFuture + "\n") + entry("never", 13, "") +
                             entry("gone2", 14, "# expires = 2001-01-01T10:00:00+01:00\n");
  // The mode is set explicitly so that the check after the real run can show that rewriting the
  // file keeps it.
  dir.write("server.toml", before, 0640);

  auto r = ctl(dir, {"expire", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "🔍 Would disable peer 'gone' (IP 10.10.0.10): expired 2001-01-01\n"
            "🔍 Would disable peer 'gone2' (IP 10.10.0.14): expired 2001-01-01T10:00:00+01:00\n"
            "🔍 Dry run: 2 expired peers would be disabled; nothing was written\n");
  r = ctl(dir, {"expire", "--dry-run", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the keys in the order they were printed, so dumping it again compares
  // content and key order but not white space. The expiry is reported as it stands in the file,
  // with its +01:00, not converted to UTC.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(),
            R"({"disabled":[{"peer_id":"gone","ip_address":"10.10.0.10","expires":"2001-01-01"},)"
            R"({"peer_id":"gone2","ip_address":"10.10.0.14","expires":"2001-01-01T10:00:00+01:00"}],"dry_run":true})");
  EXPECT_EQ(dir.read("server.toml"), before);

  r = ctl(dir, {"expire"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "✅ Disabled peer 'gone' (IP 10.10.0.10): expired 2001-01-01\n"
            "✅ Disabled peer 'gone2' (IP 10.10.0.14): expired 2001-01-01T10:00:00+01:00\n"
            "✅ 2 expired peers disabled\n");
  // The only difference is enabled = false in the two due entries. Their expiry and note lines
  // remain, which is what later lets enable-client refuse them.
  const std::string after = kServer + entry("gone", 10, "# expires = " + kPast + "\n# note = \"n\"\n", false) +
                            entry("off", 11, "# expires = " + kPast + "\n", false) +
                            entry("later", 12, "# expires = " + kFuture + "\n") + entry("never", 13, "") +
                            entry("gone2", 14, "# expires = 2001-01-01T10:00:00+01:00\n", false);
  EXPECT_EQ(dir.read("server.toml"), after);
  EXPECT_EQ(dir.mode("server.toml"), 0640);

  // The second run finds nothing to do and writes nothing.
  r = ctl(dir, {"expire", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(), R"({"disabled":[],"dry_run":false})");
  r = ctl(dir, {"expire"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ No enabled peer has expired\n");
  r = ctl(dir, {"expire", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With nothing due, a dry run prints this one line and no summary.
  EXPECT_EQ(r.out, "🔍 No enabled peer has expired\n");
  EXPECT_EQ(dir.read("server.toml"), after);

  // One expired entry, and a file that cannot be read.
  dir.write("server.toml", kServer + entry("gone", 10, "# expires = " + kPast + "\n"));
  r = ctl(dir, {"expire"});
  EXPECT_EQ(r.out, "✅ Disabled peer 'gone' (IP 10.10.0.10): expired 2001-01-01\n✅ 1 expired peer disabled\n");
  // One closing bracket is missing, so the file is not valid TOML and the run has to fail instead
  // of reporting that nothing has expired.
  dir.write("server.toml", "[[peers]\n");
  r = ctl(dir, {"expire"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Failed to parse config"), std::string::npos) << r.err;
}

// A dry run writes nothing, so the server has nothing to hear.
TEST(ClientMetadata, ADryRunOfExpireTellsTheServerNothing) {
  TempDir dir;
  const std::string before = kServer + entry("gone", 10, "# expires = " + kPast + "\n");
  dir.write("server.toml", before);
  HttpServer server;
  // Both ways of telling the server are asked for, with an address that would answer, so zero
  // requests come from the dry run and not from a server out of reach.
  auto r = ctl(dir, {"expire", "--dry-run", "--reload", "--sync", "--control-url", server.url()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "🔍 Would disable peer 'gone' (IP 10.10.0.10): expired 2001-01-01\n"
            "🔍 Dry run: 1 expired peer would be disabled; nothing was written\n");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(dir.read("server.toml"), before);
}

TEST(ClientMetadata, EnableClientRefusesAnExpiredEntryUntilItHasANewDate) {
  TempDir dir;
  // The entry is disabled and its date has passed, the state in which expire leaves a client.
  // Enabling it without a new date would last only until the next expire.
  const std::string before = kServer + entry("a", 10, "# expires = " + kPast + "\n# note = \"n\"\n", false);
  dir.write("server.toml", before);
  auto r = ctl(dir, {"enable-client", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Peer 'a' expired " + kPast +
                "; give it a new date with enable-client a --expires WHEN (or --no-expiry)\n");
  EXPECT_EQ(dir.read("server.toml"), before);

  // The date is replaced and the entry enabled in one step, and the note is kept.
  r = ctl(dir, {"enable-client", "a", "--expires", kFuture});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Enabled peer 'a' in server.toml\n   Expires: " + kFuture + "\n");
  EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", 10, "# expires = " + kFuture + "\n# note = \"n\"\n"));

  // The file is put back first, so that --no-expiry also starts from a disabled, expired entry.
  dir.write("server.toml", before);
  r = ctl(dir, {"enable-client", "a", "--no-expiry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", 10, "# note = \"n\"\n"));
}

TEST(ClientMetadata, WritersRefuseAnEntryWithInvalidMetadata) {
  const std::string before = kServer + entry("a", 10, "") + entry("b", 11, "# expires = 2027-02-30\n");
  // Every command that would change the entry is tried, including enable-client with a new
  // --expires, which would replace the very line that is wrong. The bad line is an expiry; a bad
  // note is treated more leniently, as the revocation test below shows.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"disable-client", "b"},
                                             {"enable-client", "b"},
                                             {"remove-client", "b"},
                                             {"rekey-client", "b"},
                                             {"rename-client", "b", "c"},
                                             {"set-client", "b", "--note", "x"},
                                             {"enable-client", "b", "--expires", kFuture}}) {
    TempDir dir;
    dir.write("server.toml", before);
    auto r = ctl(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(lines_of(r.err)[0],
              "Error: Peer 'b' in server.toml has invalid metadata: line 21 (# expires = 2027-02-30): no such "
              "date; fix or delete that line by hand")
        << args[0];
    EXPECT_EQ(dir.read("server.toml"), before);
  }
  // expire cannot judge it, names it and fails.
  TempDir dir;
  dir.write("server.toml", before);
  auto r = ctl(dir, {"expire"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The finding is part of the report and goes to standard output, leaving standard error empty.
  // The exit status of 1 is what tells a caller that an enabled client could not be judged.
  EXPECT_EQ(r.out,
            "❌ Cannot judge the expiry of peer 'b' (IP 10.10.0.11): line 21 (# expires = 2027-02-30): no such "
            "date\n❌ 1 enabled peer could not be judged; fix its line by hand\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("server.toml"), before);
}

// An entry is judged by its expiry line alone: a note that does not read
// does not keep an expired client enabled, and a line that looks like an
// expiry but is not one in its place is named, and fails the run.
TEST(ClientMetadata, ExpireJudgesByTheExpiryLineAndNamesWhatItCannotJudge) {
  TempDir dir;
  // The expiry line is valid and the note has an unescaped quote in the middle, so the entry has
  // exactly one line that reads and one that does not.
  const std::string bad_note = "# expires = " + kPast + "\n# note = \"a\"b\"\n";
  dir.write("server.toml", kServer + entry("a", 10, bad_note));
  auto r = ctl(dir, {"expire", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(),
            R"({"disabled":[{"peer_id":"a","ip_address":"10.10.0.10","expires":"2001-01-01"}],"dry_run":false})");
  // The warning goes to standard error, so standard output remains parseable JSON. The run still
  // succeeds, because the entry could be judged.
  EXPECT_EQ(r.err,
            "⚠️ peer 'a' has invalid metadata: line 15 (# note = \"a\"b\"): an unescaped quote inside the string; "
            "that line was left as it is\n");
  EXPECT_EQ(dir.read("server.toml"), kServer + entry("a", 10, bad_note, false));

  const struct {
    std::string metadata;  // before the keys, or after them with a leading '+'
    std::string problem;
  } near_misses[] = {
      {"  # expires = " + kPast + "\n", "line 14 (  # expires = 2001-01-01): not of the form # expires = VALUE"},
      {"# Expires = " + kPast + "\n", "line 14 (# Expires = 2001-01-01): not of the form # expires = VALUE"},
      {"# expires: " + kPast + "\n", "line 14 (# expires: 2001-01-01): not of the form # expires = VALUE"},
      {"\n# expires = " + kPast + "\n",
       "line 15 (# expires = 2001-01-01): an expires line must come right after the [[peers]] line, before any key "
       "or blank line"},
      {"+# expires = " + kPast + "\n",
       "line 19 (# expires = 2001-01-01): an expires line must come right after the [[peers]] line, before any key "
       "or blank line"},
  };
  for (const auto& c : near_misses) {
    SCOPED_TRACE(c.metadata);
    // The '+' is only a mark for the test and is cut off before the line is appended behind the
    // complete entry.
    const std::string text = c.metadata.starts_with('+')
                                 ? kServer + entry("a", 10, "") + c.metadata.substr(1)
                                 : kServer + entry("a", 10, c.metadata);
    dir.write("server.toml", text);
    r = ctl(dir, {"expire", "--json"});
    EXPECT_EQ(r.status, 1);
    // The not_judged key appears only when there is something to list; the earlier reports have
    // none. The problem is pasted into the expected JSON unescaped, which works as long as no text
    // in the table holds a quote or a backslash.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(),
              R"({"disabled":[],"not_judged":[{"peer_id":"a","ip_address":"10.10.0.10","problem":")" + c.problem +
                  R"("}],"dry_run":false})");
    EXPECT_EQ(dir.read("server.toml"), text);
    // check has to object to the same lines, so that an operator hears of them without running
    // expire.
    r = ctl(dir, {"check", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("invalid-metadata"), std::string::npos) << r.out;
  }
}

// disable-client, remove-client and rekey-client take access away whatever
// the note holds, and leave its line as it is.
TEST(ClientMetadata, RevocationActsOnAnEntryWhoseNoteDoesNotRead) {
  const std::string note = "# note = \"a\"b\"\n";
  const std::string warning =
      "⚠️ Peer 'a' in server.toml has invalid metadata: line 14 (# note = \"a\"b\"): an unescaped quote inside the "
      "string; that line was left as it is";
  // The loop variable is a std::string so that the comparisons below compare text and not the
  // addresses of literals.
  for (const std::string command : {"disable-client", "remove-client", "rekey-client"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    dir.write("server.toml", kServer + entry("a", 10, note) + entry("b", 11, ""));
    auto r = ctl(dir, {command, "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(warning + "\n"), std::string::npos) << r.out;
    const std::string after = dir.read("server.toml");
    if (command == "disable-client") {
      // Both the broken note and the neighbouring entry stay byte for byte; only the flag changes.
      EXPECT_EQ(after, kServer + entry("a", 10, note, false) + entry("b", 11, ""));
    } else if (command == "remove-client") {
      EXPECT_EQ(after, kServer + entry("b", 11, ""));
    } else {
      EXPECT_NE(after.find("[[peers]]\n" + note + "peer_id = \"a\"\n"), std::string::npos) << after;
      // Both entries start out with the same key. Had "a" kept its own, the first and the last
      // match would be at different places.
      EXPECT_EQ(after.find(std::string(64, 'c')), after.rfind(std::string(64, 'c'))) << "a's key is replaced";
    }
  }
}

// The timer's expire --reload: a reload that fails fails the run, and the
// next run asks again, with nothing new to disable, until one succeeds.
TEST(ClientMetadata, AReloadExpireOwesIsAskedForUntilOneSucceeds) {
  TempDir dir;
  dir.write("server.toml", kServer + entry("gone", 10, "# expires = " + kPast + "\n"));
  // The replies are given in order: the first request gets the 500, the second the 200.
  HttpServer server({CannedReply{500, "Internal Server Error", {}, "busy"}, CannedReply{200, "OK", {}, ""}});
  auto r = ctl(dir, {"expire", "--reload", "--control-url", server.url()});
  // The run fails although the peer was disabled in the file, because the running server has not
  // been told and still admits it.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "✅ Disabled peer 'gone' (IP 10.10.0.10): expired 2001-01-01\n✅ 1 expired peer disabled\n"
            "🔄 Requesting server reload...\n⚠️ Server reload returned status: 500 Internal Server Error\n"
            "⚠️ The server still runs with the expired peers; the next expire --reload asks again\n");
  EXPECT_EQ(server.requests().size(), 1u);
  // A run without --reload leaves what is owed alone.
  EXPECT_EQ(ctl(dir, {"expire"}).status, 0);
  EXPECT_EQ(server.requests().size(), 1u);

  r = ctl(dir, {"expire", "--reload", "--control-url", server.url()});
  EXPECT_EQ(r.status, 0) << r.out;
  // Nothing new has expired, yet a request is made: what the failed run left owing is remembered
  // between runs of the program.
  EXPECT_EQ(r.out, "✅ No enabled peer has expired\n🔄 Requesting server reload...\n✅ Server reloaded\n");
  EXPECT_EQ(server.requests().size(), 2u);
  r = ctl(dir, {"expire", "--reload", "--control-url", server.url()});
  EXPECT_EQ(r.status, 0) << r.out;
  // The success settled the debt, so --reload alone, with nothing disabled, does not make a
  // request.
  EXPECT_EQ(r.out, "✅ No enabled peer has expired\n");
  EXPECT_EQ(server.requests().size(), 2u);
  // Nothing but the configuration and its journal is left in the directory once the reload has
  // been settled.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"server.toml", "server.toml.journal"}));
}


}  // namespace
}  // namespace corvane::testing
