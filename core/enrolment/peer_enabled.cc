#include "core/enrolment/peer_enabled.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/common/files.h"
#include "core/common/secret.h"
#include "core/server_config/toml_parser.h"

namespace corvane {

namespace {

Result<toml::table> parse(std::string_view text) {
  try {
    return parse_toml(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail("Failed to parse config", {fmt::format("{} at line {}, column {}", e.description(), at.line, at.column)});
  }
}

// The [[peers]] tables whose peer_id is `peer_id`.
std::vector<toml::table*> matching_entries(toml::table& doc, std::string_view peer_id) {
  std::vector<toml::table*> found;
  if (toml::array* peers = doc.get_as<toml::array>("peers"))
    for (toml::node& element : *peers)
      if (toml::table* entry = element.as_table())
        if (const auto* id = entry->get_as<std::string>("peer_id"); id && id->get() == peer_id) found.push_back(entry);
  return found;
}

// Byte offset of a parser position (1-based line; 1-based column counted in
// code points, after a leading byte-order mark on line 1).
std::optional<size_t> offset_of(std::string_view text, const toml::source_position& at) {
  size_t pos = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  if (at.line == 1 && text.starts_with("\xEF\xBB\xBF")) pos = 3;
  for (toml::source_index column = 1; column < at.column; ++column) {
    if (pos >= text.size() || text[pos] == '\n') return std::nullopt;
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

}  // namespace

Result<std::string> set_peer_enabled_text(const std::string& config_path, std::string_view text,
                                          std::string_view peer_id, bool enabled) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  std::vector<toml::table*> entries = matching_entries(*doc, peer_id);
  if (entries.empty()) return fail(fmt::format("No peer with ID '{}' in {}", peer_id, config_path));
  if (entries.size() > 1)
    return fail(fmt::format("{} peers have the ID '{}' in {}; edit the file by hand", entries.size(), peer_id,
                            config_path));
  const toml::table& entry = *entries.front();
  const std::string_view wanted = enabled ? "true" : "false";
  auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Cannot set enabled of peer '{}' in {}: {}; edit the file by hand", peer_id,
                            config_path, why));
  };

  std::string result;
  if (const toml::node* value = entry.get("enabled")) {
    const auto* flag = value->as_boolean();
    if (!flag) return refuse("its enabled value is not true or false");
    if (flag->get() == enabled) return std::string(text);
    // The parser's position must point at the literal itself, or nothing
    // is written.
    const std::string_view current = flag->get() ? "true" : "false";
    const auto at = offset_of(text, value->source().begin);
    if (!at || text.substr(*at, current.size()) != current) return refuse("its enabled value cannot be located");
    result.reserve(text.size() + 1);
    result.append(text.substr(0, *at)).append(wanted).append(text.substr(*at + current.size()));
  } else {
    // The key goes after the entry's last key line, which is only certain
    // for a [[peers]] section holding plain keys.
    if (entry.is_inline()) return refuse("it is an inline table without an enabled key");
    const auto header = offset_of(text, entry.source().begin);
    if (!header || !text.substr(*header).starts_with("[[")) return refuse("it has no [[peers]] header of its own");
    toml::source_position last{};
    for (const auto& [key, node] : entry) {
      // A table of its own header or of dotted keys has lines that need not
      // be the entry's last.
      bool own_lines = false;
      if (const toml::table* sub = node.as_table()) own_lines = !sub->is_inline();
      if (const toml::array* list = node.as_array())
        for (const toml::node& element : *list)
          if (const toml::table* sub = element.as_table(); sub && !sub->is_inline()) own_lines = true;
      if (own_lines) return refuse("it has sub-tables or dotted keys and no enabled key");
      const toml::source_position end = node.source().end;
      if (end.line > last.line || (end.line == last.line && end.column > last.column)) last = end;
    }
    const auto end = offset_of(text, last);
    if (!end) return refuse("its last key cannot be located");
    const size_t line_feed = text.find('\n', *end);
    // The new line takes the line ending of the one before it.
    const bool crlf = line_feed != std::string_view::npos && line_feed > 0 && text[line_feed - 1] == '\r';
    const std::string line = fmt::format("enabled = {}{}", wanted, crlf ? "\r\n" : "\n");
    result.reserve(text.size() + line.size() + 1);
    if (line_feed == std::string_view::npos) {
      result.append(text).append("\n").append(line);
    } else {
      result.append(text.substr(0, line_feed + 1)).append(line).append(text.substr(line_feed + 1));
    }
  }

  // The edited text must read back as intended before it may be written.
  auto check = parse(result);
  if (!check) return std::unexpected(Error::wrap(fmt::format("Editing {} failed; nothing was written", config_path), check.error()));
  std::vector<toml::table*> after = matching_entries(*check, peer_id);
  const auto* flag = after.size() == 1 ? after.front()->get_as<bool>("enabled") : nullptr;
  if (!flag || flag->get() != enabled)
    return fail(fmt::format("Editing {} failed; nothing was written", config_path));
  return result;
}

Result<bool> set_peer_enabled(const std::string& config_path, std::string_view peer_id, bool enabled) {
  // Held from the read to the replacement, like an enrolment, so that the
  // two never overwrite each other.
  auto lock = DirectoryLock::acquire(config_path);
  if (!lock) return std::unexpected(Error::wrap("Failed to lock the directory of " + config_path, lock.error()));
  auto text = read_file_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  auto edited = set_peer_enabled_text(config_path, *text, peer_id, enabled);
  // Both texts hold the server's private identity key.
  struct Wipe {
    std::string& a;
    Result<std::string>& b;
    ~Wipe() {
      wipe_string(a);
      if (b) wipe_string(*b);
    }
  } wipe{*text, edited};
  if (!edited) return std::unexpected(edited.error());
  if (*edited == *text) return false;
  if (auto written = replace_file(config_path, *edited, ModePolicy::KeepExisting); !written)
    return std::unexpected(written.error());
  return true;
}

}  // namespace corvane
