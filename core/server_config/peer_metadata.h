// An entry's expiry and note. The tunnel server must not meet a key it does
// not know, so they live in comment lines right after the entry's
// "[[peers]]" header line, before its first key:
//
//   [[peers]]
//   # expires = 2027-06-30
//   # note = "Alice's laptop"
//
// Only lines of exactly these forms count, each at most once per entry;
// a comment elsewhere in the entry that looks like one ("  # Expires: ...")
// is a problem, every other comment a plain comment.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/server_config/toml_read.h"

namespace corvane {

using Moment = std::chrono::sys_seconds;

inline Moment current_moment() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

struct Expiry {
  std::string text;  // as written in the file
  Moment end;        // the first moment without access

  bool passed(Moment now) const { return end <= now; }
  bool operator==(const Expiry&) const = default;
};

// The value of an "# expires" line: YYYY-MM-DD (through the end of that
// day in UTC) or an RFC 3339 date-time with Z or an offset (until that
// instant). The error says why it does not read.
Result<Expiry> read_expiry(std::string_view text);

// An --expires value at `now`: YYYY-MM-DD (written as given), an RFC 3339
// date-time (written in UTC with Z, whole seconds), or Nd / Nh from now
// (written as the UTC date-time it ends). Refuses anything else, a date
// that does not exist and a moment not in the future; the error is the
// reason alone, for the caller to put beside the value.
Result<Expiry> parse_expiry_option(std::string_view when, Moment now);

// Whether an --expires value has the form Nd or Nh (counted from now).
bool is_counted_from_now(std::string_view when);

// A --since value at `now`: YYYY-MM-DD (from the start of that day in
// UTC), an RFC 3339 date-time, or Nd / Nh before now. The error is the
// reason alone.
Result<Moment> parse_since_option(std::string_view when, Moment now);

// `moment` as an RFC 3339 date-time in UTC with Z, whole seconds.
std::string utc_text(Moment moment);

inline constexpr size_t kMaxNoteCharacters = 200;

// A note must be UTF-8 without control characters, at most
// kMaxNoteCharacters characters. The error is the reason alone.
Result<void> check_note(std::string_view note);

// The lines as this program writes them, without a line ending.
std::string expires_line(std::string_view expiry_text);
std::string note_line(std::string_view note);

struct PeerMetadata {
  std::optional<Expiry> expires;
  std::optional<std::string> note;  // unescaped
  // The lines holding them, line ending included.
  std::optional<TextSpan> expires_at;
  std::optional<TextSpan> note_at;
  // Where a new line goes: the start of the line after the header line;
  // absent when the header line is the text's last.
  std::optional<size_t> insert_at;
  // The header line ends in "\r\n": so do lines inserted after it.
  bool crlf = false;
  // Why the lines do not read, naming the first such line; the values
  // above are then not to be trusted.
  std::optional<std::string> problem;
  // The same for the expiry alone: without it, `expires` is what the entry
  // says, whatever its note line holds; and for the note alone.
  std::optional<std::string> expiry_problem;
  std::optional<std::string> note_problem;
};

// The metadata of the entry whose "[[peers]]" header is `header` in `text`,
// the entry's lines ending at `region_end` (the end of the text when
// absent): a line there that looks like a metadata line but is not one in
// its place is a problem.
PeerMetadata read_peer_metadata(std::string_view text, TextSpan header,
                                std::optional<size_t> region_end = std::nullopt);

}  // namespace corvane
