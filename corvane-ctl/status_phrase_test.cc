#include "corvane-ctl/status_phrase.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(StatusText, ListedCodesGetTheirPhraseOthersTheUnknownMarker) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      // Listed: the first and last of the list, each side of the success
      // range, and ordinary ones between.
      {100, "100 Continue"},
      {102, "102 Processing"},
      {300, "300 Multiple Choices"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      // Not listed: gaps inside the list, just past each end, the range's end.
      {103, "103 <unknown status code>"},
      {199, "199 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {425, "425 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {512, "512 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.code), c.text);
}

}  // namespace
}  // namespace corvane
