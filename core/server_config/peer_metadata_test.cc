/*
 * Pins down how expiry and since options, notes and an entry's metadata comment lines are read,
 * written and refused. Option values are parsed against a fixed moment, so the results do not
 * depend on the clock, and an accepted value must then survive being read back by read_expiry. The
 * entry tests pass small config texts with the header's byte span to read_peer_metadata and check
 * the values, the spans and the problem messages. Most inputs sit in tables whose expected
 * messages are fragments, searched for within the real one.
 */
#include "core/server_config/peer_metadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono;

// A UTC moment from its civil parts. Nothing here rejects an hour past 23, which would simply
// carry into the next day, so expected values must be spelled as real times.
Moment at(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min) + seconds(s);
}

TEST(ParseExpiryOption, FormsAndHowTheyAreWritten) {
  // Noon on the last day of a month, so that counts cross its end: 30d passes the 28 days of
  // February 2030 and lands on 2 March, and 13h lands at 01:00 the next day.
  const Moment now = at(2030, 1, 31, 12, 0, 0);
  const struct {
    const char* given;
    // The text meant for the file: a date stays as given, while a date-time is turned into UTC and
    // loses its fraction. 01:30:00.75 at -03:30 becomes 05:00:00Z.
    const char* written;
    // The first moment without access, so a plain date ends at the next midnight: 2030-02-28 gives
    // 1 March, 00:00.
    Moment end;
  } cases[] = {
      {"2030-02-28", "2030-02-28", at(2030, 3, 1)},
      {"2032-02-29", "2032-02-29", at(2032, 3, 1)},
      {"2030-06-30T18:00:00+02:00", "2030-06-30T16:00:00Z", at(2030, 6, 30, 16)},
      {"2030-06-30t01:30:00.75-03:30", "2030-06-30T05:00:00Z", at(2030, 6, 30, 5)},
      {"2030-01-31T12:00:01Z", "2030-01-31T12:00:01Z", at(2030, 1, 31, 12, 0, 1)},
      {"30d", "2030-03-02T12:00:00Z", at(2030, 3, 2, 12)},
      {"13h", "2030-02-01T01:00:00Z", at(2030, 2, 1, 1)},
      // Today's date still has the rest of the day.
      {"2030-01-31", "2030-01-31", at(2030, 2, 1)},
  };
  for (const auto& c : cases) {
    auto expiry = parse_expiry_option(c.given, now);
    // ASSERT leaves the test on failure, so the dereferences below are not reached without a
    // value.
    ASSERT_TRUE(expiry) << c.given << ": " << expiry.error().message;
    EXPECT_EQ(expiry->text, c.written) << c.given;
    EXPECT_EQ(expiry->end, c.end) << c.given;
    // What is written reads back as the same moment.
    auto again = read_expiry(expiry->text);
    ASSERT_TRUE(again) << c.given;
    EXPECT_EQ(again->end, c.end) << c.given;
  }
}

TEST(ParseExpiryOption, Refusals) {
  // The boundary is exact: a value equal to this moment has already passed, also when written as
  // 13:00:00+01:00. The date 2030-01-30 ended at midnight, twelve hours earlier.
  const Moment now = at(2030, 1, 31, 12, 0, 0);
  const struct {
    const char* given;
    const char* reason;
  } cases[] = {
      {"2030-02-30", "no such date"},
      {"2031-02-29", "no such date"},
      {"2030-13-01", "no such date"},
      {"2030-01-30", "that moment has already passed"},
      {"2030-01-31T12:00:00Z", "that moment has already passed"},
      {"2030-01-31T13:00:00+01:00", "that moment has already passed"},
      {"2030-06-30T18:00:00", "expected"},
      {"2030-06-30T24:00:00Z", "no such time of day"},
      {"2030-6-30", "expected"},
      {"tomorrow", "expected"},
      {"", "expected"},
      {"0d", "positive"},
      {"-3d", "expected"},
      {"3w", "expected"},
      {"99999999d", "too far"},
      {" 2030-06-30", "expected"},
  };
  for (const auto& c : cases) {
    auto expiry = parse_expiry_option(c.given, now);
    ASSERT_FALSE(expiry) << c.given;
    EXPECT_NE(expiry.error().message.find(c.reason), std::string::npos) << c.given << ": " << expiry.error().message;
  }
}

TEST(ParseSinceOption, FormsAndRefusals) {
  // Counts run backwards from here: 30d gives 1 January at noon, and 13h gives 23:00 on 30
  // January.
  const Moment now = at(2030, 1, 31, 12, 0, 0);
  const struct {
    const char* given;
    // Empty for a value that must be refused; `reason` then holds the expected fragment.
    std::optional<Moment> since;
    const char* reason = "";
  } cases[] = {
      // A date counts from the start of its day, unlike an expiry.
      {"2030-01-31", at(2030, 1, 31)},
      {"2032-02-29", at(2032, 2, 29)},
      {"2029-06-30T18:00:00+02:00", at(2029, 6, 30, 16)},
      {"2029-06-30t01:30:00.75-03:30", at(2029, 6, 30, 5)},
      {"30d", at(2030, 1, 1, 12)},
      {"13h", at(2030, 1, 30, 23)},
      {"2030-02-30", std::nullopt, "no such date"},
      {"2030-06-30T18:00:00", std::nullopt, "expected"},
      {"yesterday", std::nullopt, "expected"},
      {"", std::nullopt, "expected"},
      {"-3d", std::nullopt, "expected"},
      {"99999999d", std::nullopt, "too far in the past"},
  };
  for (const auto& c : cases) {
    auto since = parse_since_option(c.given, now);
    if (!c.since) {
      ASSERT_FALSE(since) << c.given;
      EXPECT_NE(since.error().message.find(c.reason), std::string::npos) << c.given << ": " << since.error().message;
      // A refused value holds no moment, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(since) << c.given << ": " << since.error().message;
    EXPECT_EQ(*since, *c.since) << c.given;
    // Its text reads back as the same moment.
    auto again = read_expiry(utc_text(*since));
    ASSERT_TRUE(again) << c.given;
    // This holds for dates too because utc_text writes a full date-time. The bare date 2030-01-31
    // would read back as an expiry at the end of that day, 24 hours later than the since value.
    EXPECT_EQ(again->end, *c.since) << c.given;
  }
}

TEST(CheckNote, TextWithoutControlCharactersUpTo200Characters) {
  EXPECT_TRUE(check_note("Alice's laptop \"sales\" \\ ünïcödé 🚀"));
  EXPECT_TRUE(check_note(std::string(200, 'x')));
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  // Each "é" takes two bytes in UTF-8, so this note is 400 bytes long but 200 characters: the
  // limit counts characters.
  EXPECT_TRUE(check_note(wide));
  EXPECT_FALSE(check_note(std::string(201, 'x')));
  EXPECT_FALSE(check_note("line\nbreak"));
  EXPECT_FALSE(check_note("tab\there"));
  EXPECT_FALSE(check_note("del\x7f"));
  // U+0085, a control character encoded in two bytes, neither of which is below 0x20; a check of
  // single bytes against the ASCII controls would miss it.
  EXPECT_FALSE(check_note("c1\xc2\x85"));
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_FALSE(check_note("\xff"));
}

TEST(NoteLine, EscapedForTomlAndReadBack) {
  const std::string note = "Alice's \"work\" laptop \\ é";
  const std::string line = note_line(note);
  EXPECT_EQ(line, "# note = \"Alice's \\\"work\\\" laptop \\\\ é\"");
  // note_line gives no line ending, so it is added here; without it the key would become part of
  // the comment.
  const std::string text = "[[peers]]\n" + line + "\npeer_id = \"a\"\n";
  // The span covers the nine bytes of "[[peers]]", without the line ending.
  const PeerMetadata meta = read_peer_metadata(text, {0, 9});
  // The streamed dereference is evaluated only when the assertion fails, which is when a problem
  // is present.
  ASSERT_FALSE(meta.problem) << *meta.problem;
  EXPECT_EQ(meta.note, note);
}

TEST(ReadPeerMetadata, LinesRightAfterTheHeaderAmongOtherComments) {
  const std::string text =
      "[[peers]] # header comment\r\n"
      "# first\r\n"
      "# expires = 2027-06-30\r\n"
      "  # indented\r\n"
      "# note = \"Bob \\u00e9\"\r\n"
      "peer_id = \"b\"\r\n";
  const PeerMetadata meta = read_peer_metadata(text, {0, 9});
  ASSERT_FALSE(meta.problem) << *meta.problem;
  ASSERT_TRUE(meta.expires);
  EXPECT_EQ(meta.expires->text, "2027-06-30");
  EXPECT_EQ(meta.expires->end, at(2027, 7, 1));
  EXPECT_EQ(meta.note, "Bob é");
  EXPECT_TRUE(meta.crlf);
  // The insertion point lies past the whole header line, its comment and "\r\n" included: offset
  // 28 here, not the header span's end at 9.
  EXPECT_EQ(meta.insert_at, text.find("# first"));
  ASSERT_TRUE(meta.expires_at);
  // The span takes in the line ending, so cutting it out leaves no blank line behind.
  EXPECT_EQ(meta.expires_at->in(text), "# expires = 2027-06-30\r\n");
  ASSERT_TRUE(meta.note_at);
  EXPECT_EQ(meta.note_at->in(text), "# note = \"Bob \\u00e9\"\r\n");
}

// A line that reads as an expiry to a person but is not one in its place
// would let access meant to end go on: every such line is a problem.
TEST(ReadPeerMetadata, ANearMissIsAProblemAndOtherCommentsAreNot) {
  const struct {
    const char* text;
    // Place is judged before form: after a key or a blank line even the misspelt "  # NOTE" gets
    // the "must" message, while a misspelling directly under the header is "not of the form".
    const char* problem;  // "" for none
  } cases[] = {
      {"[[peers]]\npeer_id = \"a\"\n# expires = 2001-01-01\n", "line 3 (# expires = 2001-01-01): an expires line must"},
      {"[[peers]]\n\n# expires = 2001-01-01\npeer_id = \"a\"\n", "line 3 (# expires = 2001-01-01): an expires line must"},
      {"[[peers]]\n  # expires = 2001-01-01\npeer_id = \"a\"\n", "line 2 (  # expires = 2001-01-01): not of the form"},
      {"[[peers]]\n# Expires = 2001-01-01\npeer_id = \"a\"\n", "line 2 (# Expires = 2001-01-01): not of the form"},
      {"[[peers]]\n# expires: 2001-01-01\npeer_id = \"a\"\n", "line 2 (# expires: 2001-01-01): not of the form"},
      {"[[peers]]\npeer_id = \"a\"\n  # NOTE = \"x\"\n", "line 3 (  # NOTE = \"x\"): a note line must"},
      {"[[peers]]\n# expires soon, ask Bob\n# notes = \"x\"\npeer_id = \"a\"\n", ""},
      {"[[peers]]\n# first\npeer_id = \"a\" # expires = 2001-01-01\n", ""},
  };
  for (const auto& c : cases) {
    const PeerMetadata meta = read_peer_metadata(c.text, {0, 9});
    // Even a well-formed date must not be taken as the expiry when its line is out of place.
    EXPECT_FALSE(meta.expires) << c.text;
    if (*c.problem == '\0') {
      EXPECT_FALSE(meta.problem) << c.text << *meta.problem;
      continue;
    }
    ASSERT_TRUE(meta.problem) << c.text;
    EXPECT_NE(meta.problem->find(c.problem), std::string::npos) << *meta.problem;
  }
}

// The lines of the next entry are not this one's.
TEST(ReadPeerMetadata, OnlyTheEntrysOwnLinesAreLookedAt) {
  const std::string text = "[[peers]]\npeer_id = \"a\"\n# trailing\n\n[[peers]]\n# expires = 2001-01-01\n";
  // Searching from offset 1 skips the first header and finds the second. Without this bound the
  // next entry's expires line would count as a misplaced one of this entry. entry_lines_end in
  // server_document.cc supplies the same kind of bound, stopping at the next key or header.
  const PeerMetadata meta = read_peer_metadata(text, {0, 9}, text.find("[[peers]]", 1));
  EXPECT_FALSE(meta.problem) << *meta.problem;
}

// A note that does not read leaves the expiry to be judged on its own.
TEST(ReadPeerMetadata, TheExpiryIsJudgedWhateverTheNoteHolds) {
  const std::string text = "[[peers]]\n# note = \"a\"b\"\n# expires = 2001-01-01\npeer_id = \"a\"\n";
  const PeerMetadata meta = read_peer_metadata(text, {0, 9});
  ASSERT_TRUE(meta.problem);
  EXPECT_NE(meta.problem->find("line 2"), std::string::npos) << *meta.problem;
  EXPECT_FALSE(meta.expiry_problem) << *meta.expiry_problem;
  ASSERT_TRUE(meta.expires);
  EXPECT_EQ(meta.expires->text, "2001-01-01");

  const PeerMetadata second = read_peer_metadata(
      "[[peers]]\n# expires = 2030-01-01\n# expires = 2001-01-01\npeer_id = \"a\"\n", {0, 9});
  // Two well-formed dates leave it open which one counts, so the repetition is itself an expiry
  // problem.
  EXPECT_TRUE(second.expiry_problem);
}

TEST(ReadPeerMetadata, ProblemsNameTheLine) {
  const struct {
    const char* lines;
    const char* problem;
  } cases[] = {
      {"# expires = 2027-02-30\n", "line 3 (# expires = 2027-02-30): no such date"},
      {"# expires = never\n", "line 3 (# expires = never): expected"},
      {"#expires=2027-01-01\n", "line 3 (#expires=2027-01-01): not of the form"},
      {"# expires = 2027-01-01 \n", "line 3 (# expires = 2027-01-01 ): expected"},
      {"# expires = 2027-01-01\n# expires = 2028-01-01\n", "line 4 (# expires = 2028-01-01): a second expires"},
      {"# note = \"a\"b\"\n", "line 3 (# note = \"a\"b\"): an unescaped quote"},
      {"# note = \"a\"\n# note = \"b\"\n", "line 4 (# note = \"b\"): a second note"},
      {"# note = unquoted\n", "line 3 (# note = unquoted): not a quoted string"},
      {"# note = \"a\\nb\"\n", "control characters"},
      {"# note = \"a\" # trailing\n", "line 3"},
      {"# note = \"\\q\"\n", "unknown escape"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("# top\n[[peers]]\n") + c.lines + "peer_id = \"a\"\n";
    // "# top\n" takes six bytes, so the nine-byte header spans 6 to 15.
    const PeerMetadata meta = read_peer_metadata(text, {6, 15});
    ASSERT_TRUE(meta.problem) << c.lines;
    EXPECT_NE(meta.problem->find(c.problem), std::string::npos) << *meta.problem;
  }
}

TEST(ReadPeerMetadata, HeaderAsTheLastLineHasNoPlaceForLines) {
  const PeerMetadata meta = read_peer_metadata("[[peers]]", {0, 9});
  // The text ends with the header, so there is no following line to point at. That is not a
  // problem with the entry, but a caller must check for absence before inserting.
  EXPECT_FALSE(meta.insert_at);
  EXPECT_FALSE(meta.problem);
}

}  // namespace
}  // namespace corvane
