// server.toml.journal: one JSON object a line for every change committed to
// server.toml (or to the client files beside it), appended only. Each line
// names the hash of the line before it, so an edited, removed or reordered
// line breaks the chain, and the hash of server.toml after its change, so
// an edit by hand shows as a file the last line does not describe.
//
// A line is staged beside the journal before its change's commit point and
// appended after it; config_change.h drives that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace corvane {

// The journal of `config_path`: the file it names after links, with
// ".journal" appended, so that it lies where the directory lock is taken.
std::string journal_path(const std::string& config_path);

// Lowercase hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The `prev` of a journal's first line.
inline constexpr std::string_view kNoPreviousLine =
    "0000000000000000000000000000000000000000000000000000000000000000";

// One entry or server value changed: {"action": ..., members...}, members
// in the order they are added. An absent value (no expiry, no note) is null.
using JournalChange = nlohmann::ordered_json;

JournalChange journal_change(std::string_view action);
// An action on one entry: {"action", "peer_id", "ip_address"}.
JournalChange peer_change(std::string_view action, std::string_view peer_id, std::string_view ip_address);

// The subcommand this process runs, named in every line it records. Set
// once, before the command runs.
void set_journal_command(std::string_view name);

// Who records a line and when: the login name of whoever ran the command
// (SUDO_USER when set and the real user is root, else the real user's
// name, else its id in decimal), the real user id, the UTC time to the
// second and the subcommand's name.
struct JournalRun {
  std::string time;  // RFC 3339, "Z"
  std::string user;
  int64_t uid = 0;
  std::string command;
};
JournalRun this_run();

// One line, without its line feed.
std::string journal_line(const JournalRun& run, const std::vector<JournalChange>& changes, std::string_view sha256,
                         std::string_view prev);

// The first line that does not verify, and why ("is not a JSON object",
// "does not follow line 3", ...).
struct JournalBreak {
  size_t line = 0;  // from 1
  std::string reason;
};

// "server.toml.journal line 4 does not follow line 3": the journal's name
// (not its directory) and the break.
std::string journal_break_message(const std::string& journal_path, const JournalBreak& at);

struct JournalLine {
  size_t number = 0;      // from 1
  std::string_view text;  // as stored, without its line feed
  const nlohmann::ordered_json& value;
};

struct JournalSummary {
  bool exists = false;
  size_t lines = 0;         // the lines that verify
  std::string last_sha256;  // the sha256 the last of them records
  std::optional<JournalBreak> broken;
};

// Reads the journal at `path` and verifies its chain, handing every line
// that verifies to `each` (when given), oldest first, and stopping at the
// first that does not. A line verifies when it is a JSON object with every
// member of a line, of its type, whose `prev` is the SHA-256 of the line
// before it (64 zeros for the first), ended by a line feed. An absent
// journal is not an error. Fails when the file cannot be read.
Result<JournalSummary> read_journal(const std::string& path,
                                    const std::function<void(const JournalLine&)>& each = nullptr);

}  // namespace corvane
