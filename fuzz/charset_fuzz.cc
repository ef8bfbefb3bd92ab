// Failure bodies as text: whatever the bytes and the Content-Type say, the
// result is valid UTF-8; UTF-8 bodies pass unchanged and ISO-8859-1 maps
// byte for code point. Input: the Content-Type value, a line feed, the body
// (no line feed: the whole input is the body of an untyped response).
#include <algorithm>

#include "corvane-ctl/charset.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

void fuzz_charset(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view content_type = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);

  const std::string charset = charset_of(content_type);
  FUZZ_CHECK(std::none_of(charset.begin(), charset.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
             escaped(content_type));

  const std::string text = body_text(body, content_type);
  const auto cps = decode_utf8_strict(text);
  FUZZ_CHECK(cps.has_value(), escaped(input) + " -> " + escaped(text));

  const bool utf8 = charset.empty() || charset == "utf-8" || charset == "utf8";
  if (utf8 && decode_utf8_strict(body)) FUZZ_CHECK(text == body, escaped(input));
  if (charset == "iso-8859-1" || charset == "latin1") {
    FUZZ_CHECK(cps->size() == body.size(), escaped(input));
    for (size_t i = 0; i < body.size(); ++i)
      FUZZ_CHECK((*cps)[i] == static_cast<uint8_t>(body[i]), escaped(input));
  }
}

}  // namespace corvane::fuzz
