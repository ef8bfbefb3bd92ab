#include "corvane-ctl/json_layout.h"

#include <charconv>
#include <cstdint>
#include <expected>
#include <utility>

#include "core/common/escape.h"
#include "corvane-ctl/charset.h"

namespace corvane {

namespace {

// Finds nesting beyond the limit before the parser sees the text: a cheap
// pass over brackets outside strings. Malformed text is left to the parser.
std::optional<std::string> nesting_error(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " + std::to_string(line) +
               ", column " + std::to_string(i - line_start + 1);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// The shortest digits that read back to the same double, laid out in plain
// decimal for magnitudes from 1e-5 below 1e16 (with ".0" when there is no
// fraction) and with an exponent outside: 1.5, 2.0, 1e16, 1.25e-7.
void write_double(std::string& out, double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));  // "-1.25e-07"
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point > n && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += point == n ? "0" : digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

void write_value(std::string& out, const nlohmann::json& v, size_t indent) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null: out += "null"; break;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case json::value_t::number_float: write_double(out, v.get<double>()); break;
    case json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    case json::value_t::array:
    case json::value_t::object: {
      const bool is_object = v.is_object();
      if (v.empty()) {
        out += is_object ? "{}" : "[]";
        break;
      }
      out += is_object ? "{\n" : "[\n";
      bool first = true;
      // Objects iterate in ascending byte order of their keys.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        if (is_object) {
          append_json_string(out, it.key());
          out += ": ";
        }
        write_value(out, it.value(), indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += is_object ? '}' : ']';
      break;
    }
    default:  // binary and discarded values never come out of the parser
      out += "null";
  }
}

// The library's description of a failure, without its
// "[json.exception.parse_error.101] " tag.
Result<nlohmann::json> parse_with_library(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }
}

}  // namespace

Result<nlohmann::json> parse_json_value(std::string_view text) {
  if (auto deep = nesting_error(text)) return fail(*deep);
  Result<nlohmann::json> value = parse_with_library(text);
  // The library takes a NUL byte outside a string for the end of its input,
  // and one inside a string is an error: so a value it accepts ends before
  // the first NUL, which is something after the value. A stand-in control
  // character gets the library's own description of that spot.
  if (size_t nul = text.find('\0'); value && nul != std::string_view::npos) {
    std::string stand_in(text);
    stand_in[nul] = '\x01';
    value = parse_with_library(stand_in);
    if (value) return fail("unexpected NUL byte after the value");
    std::string& why = value.error().message;
    if (size_t at = why.rfind("<U+0001>"); at != std::string::npos) why.replace(at, 8, "<U+0000>");
  }
  // The description quotes the input, which may not be UTF-8.
  if (!value) return fail(body_text(value.error().message, ""));
  return std::move(*value);
}

std::string json_layout(const nlohmann::json& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace corvane
