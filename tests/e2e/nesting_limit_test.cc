// Files nested absurdly deep (a dotted key or table header of a few hundred
// thousand segments, arrays or inline tables within each other) are refused
// by every command that reads one, naming where they go too deep; nothing
// is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane::testing {
namespace {

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(NestingLimit, EveryReaderRefusesATooDeepFileAndWritesNothing) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string file;  // the file the command reads
    std::string text;
    std::string report;
  };
  const std::string parse_config = "Error: Failed to parse config\n\nCaused by:\n    ";
  const std::string too_deep = "tables and arrays nested deeper than 128 levels at line ";
  const std::string key = "a" + repeat(".a", 299999) + " = 1\n";
  const Case cases[] = {
      {"dotted key", {"add-client", "x"}, "server.toml", key, parse_config + too_deep + "1, column 258\n"},
      {"table header", {"add-client", "x"}, "server.toml", "[server]\nlisten_port = 1\n[" + repeat("t.", 299999) + "t]\n",
       parse_config + too_deep + "3, column 259\n"},
      {"arrays", {"list-clients"}, "server.toml", "peers = " + repeat("[", 300000) + repeat("]", 300000) + "\n",
       parse_config + too_deep + "1, column 137\n"},
      // Levels opened on a continuation line of a multi-line array count too.
      {"arrays from a continuation line", {"list-clients"}, "server.toml",
       "peers = [\n" + repeat("[", 200) + repeat("]", 200) + "\n]\n", parse_config + too_deep + "2, column 128\n"},
      {"dotted key", {"disable-client", "x"}, "server.toml", key, parse_config + too_deep + "1, column 258\n"},
      {"inline tables", {"show-client", "x"}, "x.client.toml",
       "client = " + repeat("{a=", 300000) + "1" + repeat("}", 300000) + "\n",
       "Error: Failed to parse x.client.toml\n\nCaused by:\n    " + too_deep + "1, column 394\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + ", " + c.label);
    TempDir dir;
    dir.write(c.file, c.text, 0600);
    auto r = run_ctl(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.report);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file});
    EXPECT_TRUE(dir.read(c.file) == c.text);
  }
}

}  // namespace
}  // namespace corvane::testing
