/*
 * Builds journal lines whose hash chain holds, each made from the hash of the line before it, and
 * joins such lines into a file's text.
 */
#include "tests/support/journals.h"

namespace corvane::testing {

std::vector<std::string> chained_lines(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> lines;
  std::string prev(kNoPreviousLine);
  for (const JournalEntry& entry : entries) {
    // lines.size() is the count before this push, so the entries hash "server.toml 0",
    // "server.toml 1" and so on, no two alike.
    lines.push_back(
        journal_line(entry.run, entry.changes, sha256_hex("server.toml " + std::to_string(lines.size())), prev));
    // Hashed without the line feed, which journal_text adds later.
    prev = sha256_hex(lines.back());
  }
  return lines;
}

std::string journal_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace corvane::testing
