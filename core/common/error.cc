/*
 * Chains errors and turns them into text. Wrapping flattens the inner error into one list, its
 * message first and its causes after, so both printers just walk that list in order. The longer
 * report changes its layout with the number of causes.
 */
#include "core/common/error.h"

#include <fmt/format.h>

namespace corvane {

Error Error::wrap(std::string msg, const Error& inner) {
  Error e(std::move(msg));
  e.causes.reserve(inner.causes.size() + 1);
  e.causes.push_back(inner.message);
  e.causes.insert(e.causes.end(), inner.causes.begin(), inner.causes.end());
  return e;
}

namespace {

// Writes `text` after `first_prefix`; every further line gets `indent`.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view indent,
                     std::string_view text) {
  // Empty text still yields a line, because the newline is written even when nothing is left.
  out += first_prefix;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out += text.substr(start);
      out += '\n';
      return;
    }
    out += text.substr(start, nl - start);
    out += '\n';
    out += indent;
    start = nl + 1;
  }
}

}  // namespace

std::string one_line(const Error& error) {
  std::string line = error.message;
  for (const std::string& cause : error.causes) line += ": " + cause;
  return line;
}

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  out += error.message;
  out += '\n';
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    append_indented(out, "    ", "    ", error.causes.front());
    return out;
  }
  // Numbers start at 0. The right-aligned number, colon and space take seven columns, matching the
  // indent of continuation lines.
  for (size_t i = 0; i < error.causes.size(); ++i)
    append_indented(out, fmt::format("{:>5}: ", i), "       ", error.causes[i]);
  return out;
}

}  // namespace corvane
