// What set-endpoint and rotate-root share: server.toml's own values edited
// in its text, every other byte kept, read back as intended, and committed
// together with every client file the edit makes stale.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/journal/journal.h"
#include "core/common/secret.h"
#include "core/enrolment/refresh_clients.h"
#include "core/server_config/loader.h"
#include "core/server_config/server_document.h"

namespace corvane {

// Where the line holding `at` begins, and where it ends, its line ending
// included (the end of the text when it has none).
TextSpan line_around(std::string_view text, size_t at);

// Whether `line` ends in "\r\n".
bool uses_crlf(std::string_view text, const TextSpan& line);

// The line holding only the key-value pair whose value is at `value` (and a
// comment after it): "KEY = VALUE # ...". None when anything else shares it.
std::optional<TextSpan> own_line(std::string_view text, const TextSpan& value);

struct ServerChange {
  ServerConfig config;  // as committed
  RefreshReport refresh;
  // server.toml was replaced, but a client file could not be: why (the next
  // writer completes it).
  std::optional<std::string> unfinished;
};

// Under the directory lock: loads server.toml, edits its text with `edit`,
// and commits it through ConfigChange with every client file it makes stale
// rewritten: the files are staged before server.toml is replaced, so a
// failure before changes nothing and a kill after leaves what the next
// writer completes. A failure once server.toml is replaced is no failure of
// the edit: it is reported in `unfinished`.
// `describe` gives the journal's record of the edit from the server before
// and after it, recorded when the text changes.
using DescribeServerChange = JournalChange (*)(const ServerConfig& before, const ServerConfig& after);
Result<ServerChange> edit_and_refresh(const std::string& config_path,
                                      const std::function<Result<SecretString>(const ServerDocument&)>& edit,
                                      DescribeServerChange describe);

}  // namespace corvane
