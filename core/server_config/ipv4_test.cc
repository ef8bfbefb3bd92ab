/*
 * Checks parse_ipv4 with tables of accepted and refused texts, then its length limit and its
 * respect for the end of a view.
 */
#include "core/server_config/ipv4.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(ParseIpv4, AcceptsDottedQuads) {
  const struct {
    const char* text;
    Ipv4 want;
  } cases[] = {
      {"10.10.0.1", {10, 10, 0, 1}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"1.22.199.200", {1, 22, 199, 200}},
      {"192.168.100.9", {192, 168, 100, 9}},
  };
  for (const auto& c : cases) {
    auto got = parse_ipv4(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseIpv4, RejectsEverythingElse) {
  const char* cases[] = {
      "",              "10.10.0",          "10.10.0.1.",      ".10.10.0.1",     "10.10.0.300",
      "256.0.0.0",     "010.10.0.1",       "10.10.0.01",      "10.10.00.1",     "10.10.0.1/24",
      "10.10.0.1:80",  " 10.10.0.1",       "10.10.0.1 ",      "+10.10.0.1",     "10.-1.0.1",
      "10..0.1",       "10.10.0.1.5",      "1234.1.1.1",      "1.1.1.1234",     "a.b.c.d",
      "0x7f.0.0.1",    "10.10.0.1\n",      "0000.0.0.1",      "1.2.3",          "1.2.3.4.5.6",
      // 16 characters even though each group alone would pass.
      "255.255.255.2550",
  };
  // The quotes in the message make an empty text or a space at either end visible.
  for (const char* text : cases) EXPECT_FALSE(parse_ipv4(text).has_value()) << '"' << text << '"';
}

TEST(ParseIpv4, RejectsTextLongerThanFifteenCharacters) {
  // 9 characters and 7 spaces make 16, one above the limit.
  EXPECT_FALSE(parse_ipv4(std::string("10.10.0.1") + std::string(7, ' ')).has_value());
  EXPECT_TRUE(parse_ipv4("100.100.100.100").has_value());  // exactly 15
}

TEST(ParseIpv4, StopsAtTheGivenLength) {
  // A view into longer text must not read past its end.
  std::string_view text("10.10.0.12", 9);
  // The view ends before the "2", so the last group must be 1 and not 12.
  auto got = parse_ipv4(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Ipv4{10, 10, 0, 1}));
}

}  // namespace
}  // namespace corvane
