// The journal's part in a change, under the directory lock. The change's
// lines are staged beside the journal (".server.toml.journal.staged") before
// server.toml is replaced and appended after it. The next lock holder
// settles what a killed run staged by server.toml itself: the lines up to
// the last one whose sha256 is server.toml's hash were committed and are
// appended; the rest never happened and are dropped. So the journal never
// records a change that did not happen and never misses one that did.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/journal/journal.h"

namespace corvane {

struct JournalState {
  std::string config;  // server.toml after links
  std::string path;    // the journal
  std::string staged;  // where its lines are staged
  // SHA-256 of server.toml as the writer found it; empty when there is none.
  std::string found;
  // The journal has at least one line.
  bool has_lines = false;
  // SHA-256 of the last line (or of the last pending one), 64 zeros without.
  std::string prev = std::string(kNoPreviousLine);
  // The sha256 the last line records, when it reads.
  std::optional<std::string> recorded;
  // Committed lines an earlier run could not append (the journal refused
  // the write): they go before this change's own.
  std::string pending;

  // server.toml is not what the journal last recorded.
  bool edited_outside() const { return has_lines && !found.empty() && recorded != found; }
};

// Settles what a killed run staged and reads the journal's last line.
// `config_text` is server.toml as found, absent when there is none. Lines
// that cannot be appended now stay staged (and pending); only a journal
// that cannot be read fails.
Result<JournalState> open_journal(const std::string& config_path, std::optional<std::string_view> config_text);

// The journal goes on after `earlier`, lines that are not in it yet (a
// restored journal): they are written before the change's own.
void continue_journal(JournalState& state, std::string earlier);

// What a change stages: the pending lines, an "edited-outside" line when
// server.toml was edited by hand, then the change's line recording
// `new_sha256`; each ends in a line feed.
std::string journal_lines(const JournalState& state, const JournalRun& run, const std::vector<JournalChange>& changes,
                          std::string_view new_sha256);

// Before the commit point: stages the lines of `changes` for server.toml
// about to hold the text whose hash is `new_sha256`, flushed; the caller
// flushes their directory (staged_directory) with the change's other staged
// files. Returns them (empty, and nothing staged, without changes).
Result<std::string> stage_journal(const JournalState& state, const std::vector<JournalChange>& changes,
                                  std::string_view new_sha256);

// After the commit point: appends the staged lines and flushes the journal,
// then removes the staged copy. The change stands whatever happens here: a
// failure leaves the copy for the next writer and says so in a notice.
void append_journal(const JournalState& state, const std::string& lines);

// Before the commit point, when the change is abandoned.
void discard_journal(const JournalState& state);

// The directory the lines are staged in.
std::string staged_directory(const JournalState& state);

}  // namespace corvane
