// The depth check in front of the TOML parser, and malformed text that trips
// the library's own assertions. These tests also run in a build without
// NDEBUG (toml_parser_checked_tests), where such an assertion would abort.
#include "core/server_config/toml_parser.h"

#include "core/common/escape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#if defined(CORVANE_TOML_CHECKED) && defined(NDEBUG)
#error "the checked build of the parser must be compiled without NDEBUG"
#endif

namespace corvane {
namespace {

std::string repeat(std::string_view part, int times) {
  std::string out;
  out.reserve(part.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// `key` with `segments` dot-separated copies of it.
std::string dotted(std::string_view key, int segments) {
  return std::string(key) + repeat("." + std::string(key), segments - 1);
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close, int levels) {
  return repeat(open, levels) + std::string(inner) + repeat(close, levels);
}

const int kMax = kMaxTomlDepth;

TEST(ParseToml, TextsUpToTheLimitReadAsTheLibraryReadsThem) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"header of the limit's segments, a scalar in it", "[" + dotted("a", kMax) + "]\nx = 1\n"},
      {"array-of-tables header", "[[" + dotted("a", kMax) + "]]\n[[" + dotted("a", kMax) + "]]\n"},
      // The last segment names the value, not a table.
      {"dotted key, one segment more", dotted("a", kMax + 1) + " = 1\n"},
      {"arrays", "a = " + nested("[", "", "]", kMax) + "\n"},
      {"arrays holding scalars", "a = " + nested("[", "1.5, 2", "]", kMax) + "\n"},
      {"inline tables", "a = " + nested("{x = ", "1", "}", kMax) + "\n"},
      {"inline tables with dotted keys", "a = " + nested("{x.y = ", "1", "}", kMax / 2) + "\n"},
      {"header, dotted key and arrays add up", "[" + dotted("h", 100) + "]\n" + dotted("k", 20) + " = " +
                                                    nested("[", "", "]", 9) + "\n"},
      {"levels of one line end with it", "a = " + nested("[", "", "]", kMax) + "\nb = " + nested("[", "", "]", kMax) +
                                             "\n[" + dotted("c", kMax) + "]\n"},
      {"closed containers free their levels", "a = [" + repeat(nested("[", "", "]", kMax - 1) + ", ", 3) + "]\n"},
      // Dots and brackets that are not structure.
      {"quoted keys", "\"" + dotted("a", 1000) + "\" = 1\n'" + dotted("b", 1000) + "' = 2\n[\"" +
                          dotted("c", 1000) + "\"]\n\"" + repeat("[{", 1000) + "\".'x.y' = 3\n"},
      {"string values", "a = \"" + dotted("a", 1000) + repeat("[{", 1000) + "\"\nb = '" + repeat("[", 1000) +
                            "'\nc = [\"]\", '}', \"\\\"[\"]\n"},
      {"multi-line strings", "a = \"\"\"\n" + repeat("[.", 1000) + "\n\\\"\"\"[\n\"\"\"\"\"\nb = '''" +
                                 repeat("{.\n", 1000) + "''''\nc = \"\"\"\"\"\"\n"},
      {"comments", "# " + repeat("[{.", 1000) + "\na = [ # " + repeat("[", 1000) + "\n  1, # ]]\n]\n"},
      {"floats and dates", "a = [" + repeat("1.5, 1979-05-27T07:32:00.999Z, ", 1000) + "0.1]\n"},
      {"byte-order mark and CRLF", "\xEF\xBB\xBF[" + dotted("a", kMax) + "]\r\nb = 1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toml::table want;
    ASSERT_NO_THROW(want = toml::parse(c.text));
    auto got = parse_toml_within_depth(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, want);
  }
}

TEST(ParseToml, DeeperTextsAreRefusedWhereTheyGoTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    toml::source_index line, column;
  };
  // The (kMax + 1)th level: the dot or bracket that opens it.
  const auto col = [](size_t c) { return static_cast<toml::source_index>(c); };
  const Case cases[] = {
      {"dotted key", dotted("a", 300000) + " = 1\n", 1, col(2 * kMax + 2)},
      {"table header", "[" + dotted("a", 300000) + "]\n", 1, col(2 * kMax + 3)},
      {"array-of-tables header", "[[" + dotted("a", 300000) + "]]\n", 1, col(2 * kMax + 4)},
      {"header one segment over", "x = 1\n[" + dotted("a", kMax + 1) + "]\n", 2, col(2 * kMax + 3)},
      {"dotted key one segment over", dotted("a", kMax + 2) + " = 1\n", 1, col(2 * kMax + 2)},
      {"arrays", "a = " + nested("[", "", "]", 300000) + "\n", 1, col(kMax + 5)},
      {"arrays one over", "a = " + nested("[", "", "]", kMax + 1) + "\n", 1, col(kMax + 5)},
      {"inline tables", "a = " + nested("{x=", "1", "}", 300000) + "\n", 1, col(3 * kMax + 5)},
      {"arrays of inline tables", "a = " + nested("[{x=", "1", "}]", 300000) + "\n", 1, col(2 * kMax + 5)},
      {"dotted key in an inline table", "a = {" + dotted("b", 300000) + " = 1}\n", 1, col(2 * kMax + 5)},
      {"under a deep header", "[" + dotted("a", kMax) + "]\nx = []\n", 2, col(5)},
      {"after multi-line strings and comments", "a = \"\"\"\n\"\"\"\"\"\nb = '''\n\\'''\nc = \"\\\"[\" # [\n" +
                                                     dotted("d", 300000) + " = 1\n",
       6, col(2 * kMax + 2)},
      {"position counts characters, not bytes", "s = \"\xC3\xA9\xC3\xA9\"\nt = [\"\xE2\x82\xAC\", " +
                                                     nested("[", "", "]", 300000) + "]\n",
       2, col(kMax + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_toml_within_depth(c.text);
    ASSERT_FALSE(got) << "accepted";
    EXPECT_EQ(got.error().message, "tables and arrays nested deeper than 128 levels at line " +
                                       std::to_string(c.line) + ", column " + std::to_string(c.column));
  }
}

// Every node's and key's place in the text, in document order.
void collect_regions(const toml::node& node, std::vector<toml::source_region>& out) {
  out.push_back(node.source());
  if (const auto* table = node.as_table()) {
    for (auto&& [key, value] : *table) {
      out.push_back(key.source());
      collect_regions(value, out);
    }
  } else if (const auto* array = node.as_array()) {
    for (const toml::node& element : *array) collect_regions(element, out);
  }
}

// The parse reads the text with a reader of its own; the library's reader
// is the reference for what it gives the parser: the same values at the
// same places, the same faults at the same places.
TEST(ParseToml, ReadsTextAsTheLibrarysReaderDoes) {
  const std::string before_block_end(31, 'x');
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF" "a = 1\nb = \"\xC3\xA9\"\n",
      "a = 1\r\nb = [\r\n  2,\r\n]\r\n",
      // Two-, three- and four-byte code points in values, keys and comments,
      // and what follows them on their lines.
      "s = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" # \xE2\x82\xAC\xF0\x9F\x98\x80\n"
      "t = 'x'\n\"\xC3\xA9\" = { k = [1, 2] }\n",
      "[\"t\xC3\xA9\"]\nk = \"\"\"\n\xE2\x82\xAC\n\xE2\x82\xAC\"\"\"\nl = 2\n",
      // A code point across the library's 32-byte blocks.
      "# " + before_block_end.substr(2) + "\xC3\xA9\n" + before_block_end + "= \"\xE2\x82\xAC\"\n",
      // Faults after multi-byte code points: columns count code points.
      "s = \"\xC3\xA9\xC3\xA9\" x\n",
      "a = \"\xF0\x9F\x98\x80\n",
      "a = [1,\n\xE2\x82\xAC",
      "a = \"unclosed",
      "a = 1\nb",
      "\x01 = 1\n",
      // Text the library's reader refuses.
      "a = \"\x80\"\n",
      "a = \"\xC0\x80\"\n",
      "a = \"\xED\xA0\x80\"\n",
      "a = \"\xF4\x90\x80\x80\"\n",
      "a = \"\xE2\x82",
      "\xEF\xBB",
      before_block_end + "\xFF" + before_block_end,
      // After more than one block of ASCII.
      "a = \"" + before_block_end + before_block_end + "\xC3\xA9\"\n",
      "a = \"" + before_block_end + before_block_end + "\xC3\"\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::optional<toml::table> want;
    std::optional<toml::parse_error> want_error;
    try {
      want = toml::parse(text);
    } catch (const toml::parse_error& e) {
      want_error = e;
    }
    auto parsed = parse_toml_within_depth(text);
    if (parsed) {
      const toml::table& got = *parsed;
      ASSERT_TRUE(want.has_value()) << "accepted; the library refuses: " << want_error->description();
      EXPECT_EQ(got, *want);
      std::vector<toml::source_region> got_regions, want_regions;
      collect_regions(got, got_regions);
      collect_regions(*want, want_regions);
      ASSERT_EQ(got_regions.size(), want_regions.size());
      for (size_t i = 0; i < got_regions.size(); ++i) {
        EXPECT_EQ(got_regions[i].begin, want_regions[i].begin) << "node " << i;
        EXPECT_EQ(got_regions[i].end, want_regions[i].end) << "node " << i;
      }
    } else {
      ASSERT_TRUE(want_error.has_value()) << "refused: " << parsed.error().message;
      const auto& at = want_error->source().begin;
      EXPECT_EQ(parsed.error().message, escaped(want_error->description(), EscapeStyle::Display) + " at line " +
                                            std::to_string(at.line) + ", column " + std::to_string(at.column));
    }
  }
}

// Each of these once failed an assertion inside the library; the parser
// goes on to report the fault.
TEST(ParseToml, TextsThatTripTheLibrarysAssertionsAreParseErrors) {
  struct Case {
    std::string text;
    std::string description;
    toml::source_index column;
  };
  const std::string bad_key = "Error while parsing key: expected bare key starting character or string delimiter, saw ";
  const std::string no_type = "Error while parsing value: could not determine value type";
  const Case cases[] = {
      {"[=", bad_key + "'='", 2},       {"[[=]]", bad_key + "'='", 3}, {"[ #", bad_key + "'#'", 3},
      {"[,]\n", bad_key + "','", 2},    {"a = [}]", no_type, 6},       {"a = [1, }]", no_type, 9},
      {"a = [=]", no_type, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_toml_within_depth(c.text);
    ASSERT_FALSE(got) << "accepted";
    EXPECT_EQ(got.error().message,
              escaped(c.description, EscapeStyle::Display) + " at line 1, column " + std::to_string(c.column));
  }
}

}  // namespace
}  // namespace corvane
