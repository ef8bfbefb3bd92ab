/*
 * Reads and writes the expiry and the note of a peer, which server.toml keeps as comment lines
 * right below the entry's [[peers]] header. read_peer_metadata walks the lines of one entry, picks
 * those that look like metadata and has read_metadata_line take their values; faults are recorded
 * in the result and do not stop the walk. For writing, parse_expiry_option and check_note have to
 * come before expires_line and note_line, which check nothing. read_moment reads dates for options
 * and stored lines alike, so a change to it affects both.
 */
#include "core/server_config/peer_metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "core/common/escape.h"
#include "core/common/text.h"

namespace corvane {

namespace {

using namespace std::chrono;

// Lines are written and read back through the same two constants, blanks included: a changed
// prefix would turn lines already in a file into problems.
constexpr std::string_view kExpiresPrefix = "# expires = ";
constexpr std::string_view kNotePrefix = "# note = ";

// Exactly `digits` decimal digits at `at`.
std::optional<int> number_at(std::string_view text, size_t at, size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string format_utc(Moment moment) {
  // Rounds toward the earlier day, so the time of day is never negative: one second before 1970
  // gives 1969-12-31 and 23:59:59. A year above 9999 would take five digits, which read_moment
  // could not read back.
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(moment - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

constexpr std::string_view kForms = "expected YYYY-MM-DD, an RFC 3339 date-time with Z or an offset, Nd or Nh";

// A date or date-time as read_expiry takes it; `instant` tells which.
Result<Expiry> read_moment(std::string_view text, bool& instant) {
  const auto y = number_at(text, 0, 4), m = number_at(text, 5, 2), d = number_at(text, 8, 2);
  // The digits are tested first: finding two of them at 8 proves ten characters, which makes
  // text[4] and text[7] readable.
  if (!y || !m || !d || text[4] != '-' || text[7] != '-') return fail(std::string(kForms));
  const year_month_day date{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
  if (!date.ok()) return fail("no such date");
  instant = text.size() > 10;
  // A bare date lasts through its whole day in UTC: 2030-05-01 ends at 2030-05-02 00:00:00.
  // parse_since_option takes this day off again, so the two must change together.
  if (!instant) return Expiry{std::string(text), sys_days(date) + days(1)};

  // [Tt ]HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)
  const auto hh = number_at(text, 11, 2), mm = number_at(text, 14, 2), ss = number_at(text, 17, 2);
  // A date-time without a zone is 19 characters long and is refused here; the same check makes
  // text[19] readable below.
  if (!(text[10] == 'T' || text[10] == 't' || text[10] == ' ') || !hh || !mm || !ss || text.size() < 20 ||
      text[13] != ':' || text[16] != ':')
    return fail(std::string(kForms));
  if (*hh > 23 || *mm > 59 || *ss > 59) return fail("no such time of day");
  size_t at = 19;
  // A fraction must have a digit and is then dropped, so 12:00:00.9Z ends at 12:00:00.
  if (text[at] == '.') {
    const size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return fail(std::string(kForms));
  }
  const std::string_view zone = text.substr(std::min(at, text.size()));
  minutes offset{0};
  if (zone != "Z" && zone != "z") {
    const auto oh = number_at(zone, 1, 2), om = number_at(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om)
      return fail(std::string(kForms));
    if (*oh > 23 || *om > 59) return fail("no such offset");
    offset = hours(*oh) + minutes(*om);
    if (zone[0] == '-') offset = -offset;
  }
  // Local time less its offset is UTC: 12:00:00+02:00 is 10:00:00, and 12:00:00-05:00 is 17:00:00.
  const Moment end = sys_days(date) + hours(*hh) + minutes(*mm) + seconds(*ss) - offset;
  return Expiry{std::string(text), end};
}

// A TOML basic string, quotes included and nothing after it, unescaped.
Result<std::string> read_basic_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return fail("not a quoted string");
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inside.size();) {
    const char c = inside[i];
    if (c == '"') return fail("an unescaped quote inside the string");
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Reached by "abc\", whose last quote is escaped and so closes nothing.
    if (i + 1 >= inside.size()) return fail("a backslash at the end of the string");
    const char e = inside[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; continue;
      case 't': out += '\t'; continue;
      case 'n': out += '\n'; continue;
      case 'f': out += '\f'; continue;
      case 'r': out += '\r'; continue;
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case 'u':
      case 'U': {
        const size_t n = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        const std::string_view hex = inside.substr(i, n);
        auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
        // from_chars stops at the first character that is not a hex digit, so both the length and
        // the end are compared. Surrogates are refused because UTF-8 has no form for them.
        if (hex.size() != n || ec != std::errc() || end != hex.data() + hex.size() || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
          return fail("an invalid \\u escape");
        i += n;
        // UTF-8 encoding of the code point.
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          // U+00E9 becomes 0xC0 | 0x03 = 0xC3 and then 0x80 | 0x29 = 0xA9.
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        continue;
      }
      default: return fail("an unknown escape");
    }
  }
  return out;
}

// A comment that reads as a metadata line to a person ("#expires=...",
// "  # Expires: ...", "# note = ..."): anywhere but in its one exact form
// and place it must not pass silently as a plain comment.
std::optional<std::string_view> metadata_key(std::string_view line) {
  auto skip_blanks = [](std::string_view& rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  };
  std::string_view rest = line;
  skip_blanks(rest);
  if (!rest.starts_with('#')) return std::nullopt;
  rest.remove_prefix(1);
  skip_blanks(rest);
  for (std::string_view key : {"expires", "note"}) {
    if (rest.size() < key.size() || !std::equal(key.begin(), key.end(), rest.begin(), [](char k, char c) {
          return k == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }))
      continue;
    rest.remove_prefix(key.size());
    skip_blanks(rest);
    // A separator must follow the key, so "# notes = x" is a plain comment and "# Expires: x" is
    // not.
    if (rest.starts_with('=') || rest.starts_with(':')) return key;
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_comment_line(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '#';
}

size_t line_number(std::string_view text, size_t offset) {
  return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) + 1;
}

}  // namespace

Result<Expiry> read_expiry(std::string_view text) {
  // Judges the form alone: a moment already past still reads, and Nd or Nh is refused.
  bool instant = false;
  return read_moment(text, instant);
}

bool is_counted_from_now(std::string_view when) {
  return when.size() >= 2 && (when.back() == 'd' || when.back() == 'h') &&
         std::all_of(when.begin(), when.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

Result<Expiry> parse_expiry_option(std::string_view when, Moment now) {
  Expiry expiry;
  if (is_counted_from_now(when)) {
    const std::string_view digits = when.substr(0, when.size() - 1);
    // More than a million days or hours reaches past the year 9999.
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n > 1'000'000)
      return fail("too far in the future");
    if (n == 0) return fail("the count must be a positive whole number");
    expiry.end = now + (when.back() == 'd' ? seconds(days(n)) : seconds(hours(n)));
    if (year_month_day(floor<days>(expiry.end)).year() > year(9999)) return fail("too far in the future");
    // Stores the moment and not the count, since `30d` read back later would have nothing to count
    // from.
    expiry.text = format_utc(expiry.end);
    return expiry;
  }
  bool instant = false;
  auto read = read_moment(when, instant);
  if (!read) return read;
  expiry = std::move(*read);
  if (instant) {
    // The shift to UTC can change the year: 9999-12-31T23:59:59-01:00 lands in the year 10000,
    // which the four-digit form cannot hold. A bare date keeps its own text and skips this, or
    // 9999-12-31, ending in the year 10000, would be refused.
    if (year_month_day(floor<days>(expiry.end)).year() > year(9999) ||
        year_month_day(floor<days>(expiry.end)).year() < year(0))
      return fail("out of range");
    expiry.text = format_utc(expiry.end);
  }
  if (expiry.passed(now)) return fail("that moment has already passed");
  return expiry;
}

Result<Moment> parse_since_option(std::string_view when, Moment now) {
  if (is_counted_from_now(when)) {
    const std::string_view digits = when.substr(0, when.size() - 1);
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Zero is allowed here, and 0d means now.
    if (ec != std::errc() || end != digits.data() + digits.size() || n > 1'000'000) return fail("too far in the past");
    const Moment since = now - (when.back() == 'd' ? seconds(days(n)) : seconds(hours(n)));
    if (year_month_day(floor<days>(since)).year() < year(0)) return fail("too far in the past");
    return since;
  }
  bool instant = false;
  auto read = read_moment(when, instant);
  if (!read) return std::unexpected(read.error());
  // A date reads as the end of that day; --since means its start.
  const Moment since = instant ? read->end : read->end - days(1);
  const year y = year_month_day(floor<days>(since)).year();
  // The start of the day is tested and not its end, so the date 9999-12-31 passes.
  if (y < year(0) || y > year(9999)) return fail("out of range");
  return since;
}

std::string utc_text(Moment moment) { return format_utc(moment); }

Result<void> check_note(std::string_view note) {
  // Comes first because the loop steps by what utf8_sequence returns and needs valid sequences to
  // move on.
  if (!is_valid_utf8(note)) return fail("a note must be UTF-8 text");
  size_t characters = 0;
  for (std::string_view rest = note; !rest.empty(); ++characters) {
    char32_t cp = 0;
    const size_t n = utf8_sequence(rest, cp);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return fail("a note must not contain control characters");
    rest.remove_prefix(n);
  }
  if (characters > kMaxNoteCharacters)
    return fail(fmt::format("a note must not be longer than {} characters", kMaxNoteCharacters));
  return {};
}

std::string expires_line(std::string_view expiry_text) { return std::string(kExpiresPrefix) + std::string(expiry_text); }

std::string note_line(std::string_view note) {
  std::string line(kNotePrefix);
  line += '"';
  // The escapes written must be ones read_basic_string knows, or the note would not read back.
  // Neither line builder adds a line end.
  append_escaped(line, note, EscapeStyle::Toml);
  line += '"';
  return line;
}

namespace {

// One metadata line in its place: its value read into `meta`.
void read_metadata_line(std::string_view line, TextSpan span, std::string_view key, PeerMetadata& meta,
                        const std::function<void(std::string_view, bool)>& problem) {
  const bool expiry = key == "expires";
  std::optional<TextSpan>& at = expiry ? meta.expires_at : meta.note_at;
  if (at) return problem(expiry ? "a second expires line in one entry" : "a second note line in one entry", expiry);
  // Set before the form is checked, so a malformed line still holds its place: a good one after it
  // is reported as a second line and not read.
  at = span;
  const std::string_view prefix = expiry ? kExpiresPrefix : kNotePrefix;
  if (!line.starts_with(prefix))
    return problem(expiry ? "not of the form # expires = VALUE" : "not of the form # note = \"TEXT\"", expiry);
  const std::string_view value = line.substr(prefix.size());
  if (expiry) {
    auto read = read_expiry(value);
    if (!read) return problem(read.error().message, true);
    meta.expires = std::move(*read);
    return;
  }
  // The note is checked after unescaping, so an escaped line feed, as in "a\nb", is refused as a
  // control character.
  auto note = read_basic_string(value);
  if (note)
    if (auto ok = check_note(*note); !ok) note = std::unexpected(ok.error());
  if (!note) return problem(note.error().message, false);
  meta.note = std::move(*note);
}

}  // namespace

// `header.end` must not lie past the line feed of the header line, or the search would take a
// later line for it. When `expires` is not filled in, the entry may have no such line or a faulty
// one; `expiry_problem` tells them apart, as `note_problem` does for the note.
PeerMetadata read_peer_metadata(std::string_view text, TextSpan header, std::optional<size_t> region_end) {
  PeerMetadata meta;
  const size_t header_line_feed = text.find('\n', header.end);
  // A header on a last line without a line feed has nothing after it; insert_at stays unset, as
  // there is no next line to insert at.
  if (header_line_feed == std::string_view::npos) return meta;
  meta.insert_at = header_line_feed + 1;
  meta.crlf = header_line_feed > 0 && text[header_line_feed - 1] == '\r';
  const size_t end = std::min(region_end.value_or(text.size()), text.size());

  // Metadata lines are read among the comment lines right after the header
  // line; the first other line (a key, a blank line) ends them. Every later
  // line of the entry that looks like one is a problem.
  bool in_block = true;
  for (size_t start = *meta.insert_at; start < end;) {
    const size_t line_feed = text.find('\n', start);
    const size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    std::string_view line = text.substr(start, line_end - start);
    const TextSpan span{start, line_end};
    start = line_end;
    // Line feed first: the carriage return before it is at the end only once that is gone.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Once false it stays false, so a comment after the first key never counts as in place. Plain
    // comments among the metadata keep the block open.
    in_block = in_block && is_comment_line(line);
    const auto key = metadata_key(line);
    if (!key) continue;
    auto problem = [&](std::string_view why, bool expiry) {
      const std::string described =
          fmt::format("line {} ({}): {}", line_number(text, span.begin), escaped(line, EscapeStyle::Display), why);
      if (!meta.problem) meta.problem = described;
      std::optional<std::string>& own = expiry ? meta.expiry_problem : meta.note_problem;
      if (!own) own = described;
    };
    if (in_block)
      read_metadata_line(line, span, *key, meta, problem);
    else
      problem(fmt::format("{} line must come right after the [[peers]] line, before any key or blank line",
                          *key == "expires" ? "an expires" : "a note"),
              *key == "expires");
  }
  return meta;
}

}  // namespace corvane
