#include "corvane-ctl/charset.h"

#include <errno.h>
#include <iconv.h>

#include "core/common/text.h"

namespace corvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void skip_blanks(std::string_view text, size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// One U+FFFD for each byte that does not start a well-formed sequence.
std::string utf8_lossy(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  char32_t cp;
  while (i < body.size()) {
    size_t len = utf8_sequence(body.substr(i), cp);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(body.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Converts with iconv, replacing each byte it refuses; false when the
// charset is unknown to it.
bool iconv_lossy(std::string_view body, const std::string& charset, std::string& out) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  char buf[4096];
  while (true) {
    char* o = buf;
    size_t o_left = sizeof buf;
    // A null input flushes a stateful encoding's pending output at the end.
    size_t r = in_left > 0 ? ::iconv(cd, &in, &in_left, &o, &o_left) : ::iconv(cd, nullptr, nullptr, &o, &o_left);
    int err = errno;
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0 && o == buf) break;
      continue;
    }
    if (err == E2BIG) continue;
    // An invalid or incomplete sequence: this byte does not decode.
    if (in_left == 0) break;
    out += kReplacement;
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  return true;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past ';'
    skip_blanks(content_type, i);
    size_t name_start = i;
    while (i < content_type.size() && content_type[i] != '=' && content_type[i] != ';') ++i;
    std::string_view name = content_type.substr(name_start, i - name_start);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (i >= content_type.size() || content_type[i] == ';') continue;
    ++i;  // past '='
    skip_blanks(content_type, i);
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value += content_type[i];
      }
      i = content_type.find(';', i);
    } else {
      size_t end = content_type.find(';', i);
      value = content_type.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      i = end;
    }
    std::string lower_name;
    for (char c : name) lower_name += ascii_lower(c);
    if (lower_name == "charset") {
      for (char& c : value) c = ascii_lower(c);
      return value;
    }
  }
  return "";
}

std::string body_text(std::string_view body, std::string_view content_type) {
  std::string charset = charset_of(content_type);
  // Only a plain label reaches iconv: no "//" suffixes that change its
  // behaviour, no path-like names.
  bool plain = !charset.empty();
  for (char c : charset) plain = plain && is_token_char(c);
  if (!plain || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  std::string out;
  // glibc's UTF-8 decoder passes code points above U+10FFFF through (for a
  // label such as "utf-8&"), so iconv's output is checked like any body.
  if (iconv_lossy(body, charset, out)) return utf8_lossy(out);
  return utf8_lossy(body);
}

}  // namespace corvane
