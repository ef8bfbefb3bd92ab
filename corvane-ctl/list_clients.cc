#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/escape.h"
#include "core/common/files.h"
#include "core/common/secret.h"
#include "core/server_config/toml_parser.h"
#include "corvane-ctl/commands.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

// The keys shown, in column order, with the type this program writes.
struct Column {
  const char* key;
  const char* heading;
  toml::node_type type;
};
constexpr std::array<Column, 4> kColumns = {{
    {"peer_id", "PEER ID", toml::node_type::string},
    {"ip_address", "ADDRESS", toml::node_type::string},
    {"public_key", "PUBLIC KEY", toml::node_type::string},
    {"enabled", "ENABLED", toml::node_type::boolean},
}};

// A hand-written string may hold line breaks or terminal escape sequences;
// neither may reach the terminal as such.
std::string printable(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// One cell of the table: the value as written for the expected type, "-"
// when missing, and as far as it can be shown otherwise.
std::string cell(const toml::table* entry, const Column& column) {
  const toml::node* node = entry != nullptr ? entry->get(column.key) : nullptr;
  if (node == nullptr) return "-";
  if (const auto* s = node->as_string())
    return node->type() == column.type ? printable(s->get()) : "\"" + printable(s->get()) + "\"";
  if (node->is_array()) return "[...]";
  if (node->is_table()) return "{...}";
  std::ostringstream os;
  node->visit([&](const auto& v) { os << v; });
  return printable(os.str());
}

nlohmann::ordered_json json_of(const toml::table* entry) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Column& column : kColumns) {
    const toml::node* node = entry != nullptr ? entry->get(column.key) : nullptr;
    // Scripts can rely on each member being its type or null.
    if (node != nullptr && node->type() == column.type) {
      if (const auto* s = node->as_string()) object[column.key] = s->get();
      else object[column.key] = node->as_boolean()->get();
    } else {
      object[column.key] = nullptr;
    }
  }
  return object;
}

// Terminal columns a text takes (wide characters two, combining marks none).
size_t display_width(std::string_view text) {
  size_t width = 0;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &cp);
    if (n <= 0) {
      ++width;
      n = 1;
    } else {
      width += static_cast<size_t>(std::max(0, utf8proc_charwidth(cp)));
    }
    bytes += n;
    left -= n;
  }
  return width;
}

}  // namespace

void declare_list_clients(Arguments& arguments, ListClients& args) {
  arguments.flag("--json", args.json, "Print the list as JSON");
}

Result<void> run_list_clients(const std::string& config_path, const ListClients& args) {
  auto text = read_file_text(config_path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + config_path, text.error()));
  toml::table doc;
  try {
    doc = parse_toml(*text);
  } catch (const toml::parse_error& e) {
    wipe_string(*text);
    const auto& at = e.source().begin;
    return fail("Failed to parse config", {fmt::format("{} at line {}, column {}", e.description(), at.line, at.column)});
  }
  // The text holds the server's private identity key.
  wipe_string(*text);

  // Every element of a peers array is an entry, also one that is not a
  // table (shown with nothing known); any other peers value lists nothing.
  std::vector<const toml::table*> entries;
  if (const toml::array* peers = doc.get_as<toml::array>("peers"))
    for (const toml::node& element : *peers) entries.push_back(element.as_table());

  if (args.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const toml::table* entry : entries) list.push_back(json_of(entry));
    print_line(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return {};
  }

  std::vector<std::array<std::string, kColumns.size()>> rows;
  std::array<std::string, kColumns.size()> heading;
  for (size_t c = 0; c < kColumns.size(); ++c) heading[c] = kColumns[c].heading;
  rows.push_back(heading);
  for (const toml::table* entry : entries) {
    auto& row = rows.emplace_back();
    for (size_t c = 0; c < kColumns.size(); ++c) row[c] = cell(entry, kColumns[c]);
  }
  std::array<size_t, kColumns.size()> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));

  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += '\n';
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The last column is not padded: no trailing white space.
      if (c + 1 < row.size()) line.append(widths[c] - display_width(row[c]) + 2, ' ');
    }
    out += line;
  }
  print_line(out);
  return {};
}

}  // namespace corvane
