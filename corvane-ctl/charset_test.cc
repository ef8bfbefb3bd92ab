#include "corvane-ctl/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(CharsetOf, ReadsTheParameterWhereverItStands) {
  struct Case {
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"text/plain", ""},
      {"", ""},
      {"text/plain; charset=ISO-8859-1", "iso-8859-1"},
      {"text/plain;charset=utf-8", "utf-8"},
      {"text/plain ; CharSet = \"Windows-1252\" ", "windows-1252"},
      {"text/plain; format=flowed; charset=koi8-r; delsp=yes", "koi8-r"},
      {"text/plain; name=\"a;charset=x\"; charset=latin1", "latin1"},
      {"text/plain; charset", ""},
      {"text/plain; mycharset=x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
}

TEST(BodyText, DecodesWithTheNamedCharsetAndReplacesWhatDoesNotDecode) {
  struct Case {
    std::string body;
    const char* content_type;
    std::string text;
  } cases[] = {
      // Latin-1 e-acute becomes its two UTF-8 bytes.
      {"caf\xE9 \xFF", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9 \xC3\xBF"},
      {"\xC4\xE8", "text/plain; charset=windows-1250", "\xC3\x84\xC4\x8D"},
      // UTF-16 little endian with surrogate pair for U+1F600.
      {std::string("A\0\x3D\xD8\x00\xDE", 6), "text/plain; charset=utf-16le", "A\xF0\x9F\x98\x80"},
      // No charset, or one nobody knows: UTF-8.
      {"ok \xC3\xA9", "text/plain", "ok \xC3\xA9"},
      {"ok \xC3\xA9", "text/plain; charset=no-such-charset", "ok \xC3\xA9"},
      {"ok \xC3\xA9", "text/plain; charset=utf-8//TRANSLIT", "ok \xC3\xA9"},
      // Every undecodable byte: a stray continuation, a truncated sequence,
      // an overlong form, a surrogate, bytes never valid.
      {"a\x80z", "", "a" + kFffd + "z"},
      {"a\xE2\x82z", "", "a" + kFffd + kFffd + "z"},
      {"\xC0\xAF", "", kFffd + kFffd},
      {"\xE0\x80\x80", "", kFffd + kFffd + kFffd},
      {"\xF0\x80\x80\x80", "", kFffd + kFffd + kFffd + kFffd},
      // The smallest three- and four-byte code points are not overlong.
      {"\xE0\xA0\x80\xF0\x90\x80\x80", "", "\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"\xED\xA0\x80", "", kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", "", kFffd + kFffd + kFffd + kFffd},
      {"x\xFE\xFF", "text/plain; charset=UTF-8", "x" + kFffd + kFffd},
      {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
      // Bytes iconv refuses are replaced one by one, the rest still decoded.
      {"a\xA1" "b", "text/plain; charset=euc-jp", "a" + kFffd + "b"},
      {"\x82\xA0\xA0" "c\x81", "text/plain; charset=shift_jis", "\xE3\x81\x82" + kFffd + "c" + kFffd},
      {std::string("A\0B", 3), "text/plain; charset=utf-16le", "A" + kFffd},
      // Untrimmed, line feeds and all.
      {"  busy\n\n", "", "  busy\n\n"},
      {"", "text/plain; charset=iso-8859-1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(body_text(c.body, c.content_type), c.text) << c.content_type;
}

TEST(BodyText, LargeBodyThroughIconvIsComplete) {
  std::string body(100000, '\xE9');
  std::string text = body_text(body, "text/plain; charset=latin1");
  ASSERT_EQ(text.size(), 200000u);
  EXPECT_EQ(text.find_first_not_of("\xC3\xA9"), std::string::npos);
}

}  // namespace
}  // namespace corvane
