/*
 * Reads a journal file back, checks its hash chain and compares what it records with what a test
 * expects. read_recorded_journal stops at the first line that fails and leaves the reason in
 * problem; recorded_actions sums up the lines that passed. expect_journal_of checks both, and then
 * the config's hash against the last line.
 */
#include "tests/support/recorded_journal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace corvane::testing {

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

RecordedJournal read_recorded_journal(const std::string& path) {
  RecordedJournal journal;
  // A file that cannot be opened reads as an empty text: no lines and no problem, so only the
  // comparison of actions can tell.
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The first line must carry 64 zeros as its prev, the length of a SHA-256 in hex.
  std::string prev(64, '0');
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = journal.lines.size() + 1;
    const size_t feed = text.find('\n', at);
    if (feed == std::string::npos) {
      journal.problem = "line " + std::to_string(n) + " has no line feed";
      break;
    }
    const std::string line = text.substr(at, feed - at);
    // With exceptions turned off, malformed JSON yields a discarded value, which is_object()
    // rejects below.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("prev") || value["prev"] != prev || !value.contains("sha256")) {
      journal.problem = "line " + std::to_string(n) + " does not verify";
      break;
    }
    journal.lines.push_back(std::move(value));
    journal.texts.push_back(line);
    // Hashes the stored bytes rather than the parsed value, which could print with other spacing
    // or key order.
    prev = sha256_of(line);
    at = feed + 1;
  }
  return journal;
}

std::vector<std::string> recorded_actions(const RecordedJournal& journal) {
  std::vector<std::string> out;
  for (const nlohmann::json& line : journal.lines) {
    // A missing command or action becomes "?" and shows in the comparison instead of throwing.
    std::string s = line.value("command", "?") + ":";
    for (const nlohmann::json& change : line["changes"]) s += " " + change.value("action", "?");
    out.push_back(s);
  }
  return out;
}

void expect_journal_of(const std::string& path, const std::string& config, const std::vector<std::string>& actions) {
  const RecordedJournal journal = read_recorded_journal(path);
  EXPECT_EQ(journal.problem, "");
  EXPECT_EQ(recorded_actions(journal), actions);
  // back() needs at least one line; an empty journal has already been compared with actions above.
  if (!journal.lines.empty()) {
    EXPECT_EQ(journal.lines.back()["sha256"], sha256_of(config));
  }
}

void expect_journal_of(const TempDir& dir, const std::vector<std::string>& actions) {
  expect_journal_of(dir.file("server.toml.journal"), dir.read("server.toml"), actions);
}

}  // namespace corvane::testing
