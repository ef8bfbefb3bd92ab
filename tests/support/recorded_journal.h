// A journal as the tests read it: every line parsed and its chain checked
// with a SHA-256 of OpenSSL's, not the program's.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace corvane::testing {

struct RecordedJournal {
  std::vector<nlohmann::json> lines;  // those before the first that does not verify
  std::vector<std::string> texts;     // the same, as stored
  // Empty when every line verifies; else why the first one does not.
  std::string problem;
};

RecordedJournal read_recorded_journal(const std::string& path);

// "command: action action …" for every line, oldest first.
std::vector<std::string> recorded_actions(const RecordedJournal& journal);

std::string sha256_of(const std::string& bytes);

// The journal of `dir`'s server.toml holds one line for each of `actions`
// (as recorded_actions gives them), in order, its chain verifies, and its
// last line records server.toml as it is.
void expect_journal_of(const TempDir& dir, const std::vector<std::string>& actions);
// The same for the journal at `path` of the server.toml holding `config`.
void expect_journal_of(const std::string& path, const std::string& config, const std::vector<std::string>& actions);

}  // namespace corvane::testing
