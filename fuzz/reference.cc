/*
 * Decodes UTF-8, dotted quads, URL-safe Base64 and gzip, tests code points for white space, and
 * renders bytes for messages. The functions share no state and do not call each other. Each
 * decoder gathers its result locally and gives std::nullopt once a rule is broken, so a caller
 * does not see partial output.
 */
#include "fuzz/reference.h"

#include <zlib.h>

namespace corvane::fuzz {

std::optional<std::vector<char32_t>> decode_utf8_strict(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t extra;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) {
      extra = 0, cp = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // i is below the size here, so the subtraction cannot wrap; the check keeps text[i + k] in
    // bounds.
    if (text.size() - i - 1 < extra) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong forms, which the bit patterns alone let through: C0 80 decodes to 0,
    // below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool reference_white_space(char32_t cp) {
  static constexpr char32_t kList[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                       0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                       0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                       0x3000};
  for (char32_t w : kList)
    if (w == cp) return true;
  return false;
}

std::optional<std::array<uint8_t, 4>> reference_ipv4(std::string_view text) {
  std::vector<std::string_view> groups;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    groups.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Empty groups are counted too, so "1.2.3." has four and is refused below for its empty last
  // one.
  if (groups.size() != 4) return std::nullopt;
  std::array<uint8_t, 4> out{};
  for (size_t g = 0; g < 4; ++g) {
    const std::string_view s = groups[g];
    if (s.empty() || s.size() > 3) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    // Three digits at most reach this point, so value stays within 999.
    int value = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out[g] = static_cast<uint8_t>(value);
  }
  return out;
}

std::optional<std::string> decode_base64url(std::string_view text) {
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator harmlessly; only the low `bits` ones
    // are still unread. "QQ" gives 16 * 64 + 16 = 1040: the byte 65 ("A") and four zero bits left.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The leftover bits of the last character must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> gunzip_one_member(std::string_view bytes) {
  z_stream s{};
  // 15 is the largest window; adding 16 makes zlib accept only a gzip wrapper.
  if (inflateInit2(&s, 15 + 16) != Z_OK) return std::nullopt;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    // Appended before rc is tested, since the call that returns Z_STREAM_END may also deliver
    // output.
    out.append(buf, sizeof buf - s.avail_out);
  } while (rc == Z_OK);
  // Truncated input ends the loop with Z_BUF_ERROR; bytes after the member leave avail_in above
  // zero.
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return out;
}

std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // Quotes and backslashes become hex too, so an "\x" in the output is always an escape.
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "\"";
}

}  // namespace corvane::fuzz
