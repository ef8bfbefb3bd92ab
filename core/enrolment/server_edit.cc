#include "core/enrolment/server_edit.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_selection.h"
#include "core/server_config/loader.h"

namespace corvane {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Where the line holding `at` begins, and where it ends, its line ending
// included (the end of the text when it has none).
TextSpan line_around(std::string_view text, size_t at) {
  const size_t previous = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t line_feed = text.find('\n', at);
  return {previous == std::string_view::npos ? 0 : previous + 1,
          line_feed == std::string_view::npos ? text.size() : line_feed + 1};
}

bool uses_crlf(std::string_view text, const TextSpan& line) {
  return line.end >= 2 && text[line.end - 1] == '\n' && text[line.end - 2] == '\r';
}

// The line holding only the key-value pair whose value is at `value` (and a
// comment after it): "KEY = VALUE # ...". None when anything else shares it.
std::optional<TextSpan> own_line(std::string_view text, const TextSpan& value) {
  const TextSpan line = line_around(text, value.begin);
  const std::string_view before = text.substr(line.begin, value.begin - line.begin);
  // One key and one equals sign: an inline table would hold more.
  if (std::count(before.begin(), before.end(), '=') != 1 || before.find_first_of("{[,") != std::string_view::npos)
    return std::nullopt;
  size_t i = value.end;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && text[i] != '#' && text[i] != '\n' && text.substr(i, 2) != "\r\n") return std::nullopt;
  if (line_around(text, value.end).begin != line.begin) return std::nullopt;  // a value over several lines
  return line;
}

// The edited text must load and read `expected` before it may be written.
Result<ServerChange> edit_and_refresh(const std::string& config_path,
                                      const std::function<Result<SecretString>(const ServerDocument&)>& edit,
                                      DescribeServerChange describe) {
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  auto edited = edit(locked->doc);
  if (!edited) return std::unexpected(edited.error());
  auto config = parse_server_config(*edited);
  if (!config) return std::unexpected(config.error());
  const bool text_changes = *edited != locked->config.raw_text;
  ConfigChange change(config_path, locked->journal);
  // The server's own change first, then the client files that follow it.
  if (text_changes) change.record(describe(locked->config, *config));
  auto planned = plan_client_refresh(*config, {}, change);
  if (!planned) return std::unexpected(planned.error());
  ServerChange result{std::move(*config), std::move(*planned), std::nullopt};
  if (!text_changes) {
    if (auto written = change.commit_client_files(); !written) return std::unexpected(written.error());
  } else if (auto committed = change.commit(*edited); !committed) {
    if (!change.committed()) return std::unexpected(committed.error());
    result.unfinished = one_line(committed.error());
  }
  return result;
}

}  // namespace corvane
