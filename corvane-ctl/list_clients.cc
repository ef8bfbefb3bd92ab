#include "corvane-ctl/list_clients.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/common/escape.h"
#include "core/server_config/server_document.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/table.h"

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

  std::vector<std::vector<std::string>> rows;
  auto& heading = rows.emplace_back();
  for (const Column& column : kColumns) heading.emplace_back(column.heading);
  for (const PeerRecord& entry : entries) {
    auto& row = rows.emplace_back();
    for (size_t c = 0; c < kColumns.size(); ++c) row.push_back(cell(entry, c));
  }
  print_line(aligned_table(rows));
  return {};
}

}  // namespace

constinit const Command kListClientsCommand =
    command<declare_list_clients, run_list_clients>("list-clients", "List the clients in server.toml");

}  // namespace corvane
