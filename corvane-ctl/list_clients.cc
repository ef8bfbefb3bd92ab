#include "corvane-ctl/list_clients.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/common/escape.h"
#include "core/server_config/server_document.h"
#include "corvane-ctl/console.h"

namespace corvane {

namespace {

// The fields shown, in column order.
struct Column {
  const char* key;
  const char* heading;
};
constexpr std::array<Column, 6> kColumns = {{
    {"peer_id", "PEER ID"},
    {"ip_address", "ADDRESS"},
    {"public_key", "PUBLIC KEY"},
    {"enabled", "ENABLED"},
    {"expires", "EXPIRES"},
    {"note", "NOTE"},
}};
constexpr size_t kExpiresColumn = 4;
constexpr size_t kNoteColumn = 5;

// Whether the entry's expiry (or note) lines do not read.
bool invalid(const PeerRecord& peer, size_t column) {
  return column == kExpiresColumn ? peer.metadata.expiry_problem.has_value() : peer.metadata.note_problem.has_value();
}

// The expiry as written or the note, when the entry has one; a line that
// does not read gives none.
std::optional<std::string_view> metadata_of(const PeerRecord& peer, size_t column) {
  const PeerMetadata& meta = peer.metadata;
  if (invalid(peer, column)) return std::nullopt;
  if (column == kExpiresColumn) return meta.expires ? std::optional<std::string_view>(meta.expires->text) : std::nullopt;
  return meta.note ? std::optional<std::string_view>(*meta.note) : std::nullopt;
}

// A column's field of an entry, as written: text or a flag when it has the
// type this program writes.
struct Value {
  Found found;
  std::string_view text;  // Present text, or how a Mistyped value reads
  std::optional<bool> flag;
};

Value value_of(const PeerRecord& peer, size_t column) {
  auto text = [](const Field<std::string>& f) {
    return Value{f.found, f.present() ? std::string_view(f.value) : std::string_view(f.shown), std::nullopt};
  };
  switch (column) {
    case 0: return text(peer.peer_id);
    case 1: return text(peer.ip_address);
    case 2: return text(peer.public_key);
    default:
      return Value{peer.enabled.found, peer.enabled.shown,
                   peer.enabled.present() ? std::optional(peer.enabled.value) : std::nullopt};
  }
}

// A hand-written string may hold line breaks or terminal escape sequences;
// neither may reach the terminal as such.
std::string printable(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// One cell of the table: the value as written for the expected type, "-"
// when missing, and as far as it can be shown otherwise.
std::string cell(const PeerRecord& peer, size_t column) {
  if (column >= kExpiresColumn && invalid(peer, column)) return "invalid";
  if (column >= kExpiresColumn) {
    const auto value = metadata_of(peer, column);
    return value ? printable(*value) : column == kExpiresColumn ? "never" : "";
  }
  const Value v = value_of(peer, column);
  if (v.found == Found::Absent) return "-";
  if (v.flag) return *v.flag ? "true" : "false";
  return printable(v.text);
}

nlohmann::ordered_json json_of(const PeerRecord& peer) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (size_t c = 0; c < kColumns.size(); ++c) {
    if (c >= kExpiresColumn) {
      const auto value = metadata_of(peer, c);
      object[kColumns[c].key] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
      continue;
    }
    const Value v = value_of(peer, c);
    // Scripts can rely on each member being its type or null.
    if (v.found != Found::Present) object[kColumns[c].key] = nullptr;
    else if (v.flag) object[kColumns[c].key] = *v.flag;
    else object[kColumns[c].key] = v.text;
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

struct ListClients {
  bool json = false;
};

void declare_list_clients(Arguments& arguments, ListClients& args) {
  arguments.flag("--json", args.json, "Print the list as JSON");
}

Result<void> run_list_clients(const std::string& config_path, const ListClients& args) {
  // Every element of a peers array is an entry, also one that is not a
  // table (shown with nothing known); any other peers value lists nothing.
  auto document = read_server_document(config_path);
  if (!document) return std::unexpected(document.error());
  const std::vector<PeerRecord>& entries = document->peers;

  if (args.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PeerRecord& entry : entries) list.push_back(json_of(entry));
    print_line(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return {};
  }

  std::vector<std::array<std::string, kColumns.size()>> rows;
  std::array<std::string, kColumns.size()> heading;
  for (size_t c = 0; c < kColumns.size(); ++c) heading[c] = kColumns[c].heading;
  rows.push_back(heading);
  for (const PeerRecord& entry : entries) {
    auto& row = rows.emplace_back();
    for (size_t c = 0; c < kColumns.size(); ++c) row[c] = cell(entry, c);
  }
  std::array<size_t, kColumns.size()> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));

  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += '\n';
    std::string line;
    // Nothing is padded after the last cell with text (an empty note): no
    // trailing white space.
    size_t last = row.size();
    while (last > 1 && row[last - 1].empty()) --last;
    for (size_t c = 0; c < last; ++c) {
      line += row[c];
      if (c + 1 < last) line.append(widths[c] - display_width(row[c]) + 2, ' ');
    }
    out += line;
  }
  print_line(out);
  return {};
}

}  // namespace

constinit const Command kListClientsCommand =
    command<declare_list_clients, run_list_clients>("list-clients", "List the clients in server.toml");

}  // namespace corvane
