#include "corvane-ctl/json_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvane {
namespace {

std::string relayout(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().message);
  return value ? json_layout(*value) : "";
}

TEST(JsonLayout, ContainersIndentTwoSpacesWithKeysInByteOrder) {
  struct Case {
    const char* body;
    const char* layout;
  } cases[] = {
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {"[]", "[]"},
      {" {} \n", "{}"},
      {R"({"z":{"y":[1,{"x":null}],"w":{}},"a":[[],[true,false]]})",
       "{\n"
       "  \"a\": [\n"
       "    [],\n"
       "    [\n"
       "      true,\n"
       "      false\n"
       "    ]\n"
       "  ],\n"
       "  \"z\": {\n"
       "    \"w\": {},\n"
       "    \"y\": [\n"
       "      1,\n"
       "      {\n"
       "        \"x\": null\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "}"},
      // Bytewise: upper case before lower case, non-ASCII after ASCII,
      // a prefix before its extensions.
      {R"({"\u00e9":1,"z":2,"Z":3,"ab":4,"a":5})",
       "{\n  \"Z\": 3,\n  \"a\": 5,\n  \"ab\": 4,\n  \"z\": 2,\n  \"\xC3\xA9\": 1\n}"},
      // The later of two equal keys wins, at any depth.
      {R"({"a":1,"b":{"c":1,"c":[2]},"a":"two"})", "{\n  \"a\": \"two\",\n  \"b\": {\n    \"c\": [\n      2\n    ]\n  }\n}"},
      {"\"just a string\"", "\"just a string\""},
      {"null", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(relayout(c.body), c.layout) << c.body;
}

TEST(JsonLayout, NumbersFromTheirParsedValues) {
  struct Case {
    const char* body;
    const char* layout;
  } cases[] = {
      {"1.50", "1.5"},
      {"2.0", "2.0"},
      {"0", "0"},
      {"-17", "-17"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Beyond 64 bits: a double, printed shortest with its exponent.
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1e2", "100.0"},
      {"-2.5E+3", "-2500.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123.456e1", "1234.56"},
      {"1e15", "1000000000000000.0"},
      {"1E16", "1e16"},
      {"1.5e300", "1.5e300"},
      {"0.0001", "0.0001"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"-1.25e-7", "-1.25e-7"},
      {"5e-324", "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(relayout(c.body), c.layout) << c.body;
}

TEST(JsonLayout, StringEscapes) {
  struct Case {
    const char* body;
    const char* layout;
  } cases[] = {
      {R"("q\" b\\ s\/")", R"("q\" b\\ s/")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0000\u0001\u001f\u001B")", R"("\u0000\u0001\u001f\u001b")"},
      // DEL and non-ASCII as themselves, escaped or not in the answer.
      {"\"\\u007f\x7f \\u00e9\xC3\xA9 \\ud83d\\ude00\"", "\"\x7f\x7f \xC3\xA9\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(relayout(c.body), c.layout) << c.body;
  // Keys are escaped the same way.
  EXPECT_EQ(relayout(R"({"a\nb":"\u0002"})"), "{\n  \"a\\nb\": \"\\u0002\"\n}");
}

TEST(ParseJsonValue, RefusesWhatIsNotOneJsonValue) {
  for (const char* body : {"", "   ", "busy", "{\"a\":1", "[1,]", "[1] [2]", "{} x", "01", "'a'", "[1e400]",
                           "\"\\ud800\"", "\"\xFF\"", "\"a\nb\"", "{\"a\" 1}", "[1]//c"}) {
    auto value = parse_json_value(body);
    ASSERT_FALSE(value.has_value()) << body;
    EXPECT_FALSE(value.error().message.empty());
    EXPECT_EQ(value.error().message.find("[json.exception"), std::string::npos) << value.error().message;
  }
}

// A NUL byte is a byte like any other: it never ends the text early, and
// after a complete value it is something else than white space.
TEST(ParseJsonValue, NulByteIsNeverTheEndOfTheText) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    const char* where;  // part of the description
  } cases[] = {
      {"{\"a\":1}\0garbage"s, "line 1, column 8"},
      {"123\0"s, "line 1, column 4"},
      {"[]\0"s, "line 1, column 3"},
      {"\"x\" \n\0 "s, "line 2, column 1"},
      {"\0{}"s, "line 1, column 1"},
      {"[1,\0 2]"s, "line 1, column 4"},
      {"tr\0ue"s, "line 1, column 3"},
      {"\"a\0b\""s, "line 1, column 3"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_value(c.body);
    ASSERT_FALSE(value.has_value()) << testing::PrintToString(c.body);
    const std::string& why = value.error().message;
    EXPECT_NE(why.find(c.where), std::string::npos) << why;
    EXPECT_EQ(why.find("[json.exception"), std::string::npos) << why;
  }
  // After a value, the NUL is described as any other stray control
  // character in its place would be, named for what it is.
  std::string with_soh = parse_json_value("{\"a\":1}\x01garbage").error().message;
  std::string with_nul = parse_json_value("{\"a\":1}\0garbage"s).error().message;
  ASSERT_NE(with_soh.find("<U+0001>"), std::string::npos) << with_soh;
  with_soh.replace(with_soh.find("<U+0001>"), 8, "<U+0000>");
  EXPECT_EQ(with_nul, with_soh);
  // White space after the value is still allowed.
  EXPECT_EQ(relayout("{\"a\":1} \r\n\t"), "{\n  \"a\": 1\n}");
}

TEST(ParseJsonValue, DepthLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
  };
  // At the limit: 127 opening lines, the innermost "[]", 127 closing lines.
  std::string deepest = relayout(nested(kMaxJsonDepth, '[', ']'));
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '\n'), 2 * (kMaxJsonDepth - 1));
  EXPECT_NE(deepest.find(std::string(2 * (kMaxJsonDepth - 1), ' ') + "[]\n"), std::string::npos);
  for (int depth : {kMaxJsonDepth + 1, 100000}) {
    for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
      std::string body = open == '[' ? nested(depth, '[', ']') : "";
      if (open == '{') {
        for (int i = 0; i < depth; ++i) body += "{\"k\":";
        body += "1";
        body += std::string(static_cast<size_t>(depth), '}');
      }
      auto value = parse_json_value(body);
      ASSERT_FALSE(value.has_value()) << depth;
      EXPECT_NE(value.error().message.find("nesting deeper than 128"), std::string::npos) << value.error().message;
    }
  }
  // Brackets inside strings are not nesting.
  std::string inside = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  EXPECT_TRUE(parse_json_value(inside).has_value());
}

}  // namespace
}  // namespace corvane
