// server.toml.journal files written by hand, each line chained to the one
// before it as the writers chain them.
#pragma once

#include <string>
#include <vector>

#include "core/journal/journal.h"

namespace corvane::testing {

// One run's line: who, when and what it changed.
struct JournalEntry {
  JournalRun run;
  std::vector<JournalChange> changes;
};

// The lines, without their line feeds; each records a server.toml of its
// own.
std::vector<std::string> chained_lines(const std::vector<JournalEntry>& entries);

// The text of a journal of `lines`, each ended by a line feed.
std::string journal_text(const std::vector<std::string>& lines);

}  // namespace corvane::testing
