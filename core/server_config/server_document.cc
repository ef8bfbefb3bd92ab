#include "core/server_config/server_document.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/common/in_place.h"
#include "core/server_config/toml_document.h"

namespace corvane {

namespace {

// Where a value's text ends, the values of a table written under its own
// header included (the parser records only the header's end for those).
toml::source_position latest_end(const toml::node& node) {
  toml::source_position end = node.source().end;
  if (const toml::table* table = node.as_table(); table && !table->is_inline()) {
    for (auto&& [key, value] : *table) end = std::max(end, latest_end(value));
  } else if (const toml::array* list = node.as_array()) {
    for (const toml::node& element : *list) end = std::max(end, latest_end(element));
  }
  return end;
}

// A table under its own header line, or of dotted keys: its lines need not
// follow the entry's other keys.
bool has_own_lines(const toml::node& value) {
  if (const toml::table* sub = value.as_table()) return !sub->is_inline();
  if (const toml::array* list = value.as_array())
    for (const toml::node& element : *list)
      if (const toml::table* sub = element.as_table(); sub && !sub->is_inline()) return true;
  return false;
}

// Start of the empty line that ends right where `line_start` begins, if
// the line before it is empty ("\n" or "\r\n").
std::optional<size_t> empty_line_before(std::string_view text, size_t line_start) {
  if (line_start == 0) return std::nullopt;
  const size_t line_feed = line_start - 1;
  if (line_feed == 0 || text[line_feed - 1] == '\n') return line_feed;
  if (text[line_feed - 1] == '\r' && (line_feed == 1 || text[line_feed - 2] == '\n')) return line_feed - 1;
  return std::nullopt;
}

// The end of an entry's lines for its metadata: the line of its last value,
// and the comment and blank lines after it up to the next key or header.
size_t entry_lines_end(std::string_view text, size_t header_end, std::optional<size_t> last_value_end) {
  const size_t from = std::max(header_end, last_value_end.value_or(header_end));
  const size_t line_feed = text.find('\n', from);
  size_t end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
  while (end < text.size()) {
    const size_t next_feed = text.find('\n', end);
    const size_t next = next_feed == std::string_view::npos ? text.size() : next_feed + 1;
    const size_t first = text.find_first_not_of(" \t\r", end);
    if (first < next && text[first] != '\n' && text[first] != '#') break;
    end = next;
  }
  return end;
}

// Where a [[peers]] table lies: its header, its last value, its lines.
void locate_table(const toml::table& table, const TextPositions& positions, PeerRecord& peer) {
  const std::string_view text = positions.text();
  toml::source_position last = table.source().end;
  for (auto&& [key, value] : table) {
    if (has_own_lines(value)) peer.has_sub_tables = true;
    last = std::max(last, latest_end(value));
  }
  peer.last_value_end = positions.offset(last);

  const auto begin = positions.offset(table.source().begin);
  if (!begin || !text.substr(*begin).starts_with("[[")) return;
  const size_t close = text.find("]]", *begin);
  if (close == std::string_view::npos) return;
  peer.header = TextSpan{*begin, close + 2};
  peer.metadata = read_peer_metadata(text, *peer.header, entry_lines_end(text, peer.header->end, peer.last_value_end));
  if (!peer.last_value_end || *peer.last_value_end < peer.header->end) return;

  const size_t previous = *begin == 0 ? std::string_view::npos : text.rfind('\n', *begin - 1);
  size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
  // A byte-order mark belongs to the file, not to its first line.
  if (line_start == 0 && text.starts_with("\xEF\xBB\xBF")) line_start = 3;
  const size_t line_feed = text.find('\n', *peer.last_value_end);
  const size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
  peer.span = TextSpan{line_start, line_end};
  peer.removal = TextSpan{empty_line_before(text, line_start).value_or(line_start), line_end};
}

// Filled in place: a record is large to move.
void read_peer(const toml::node& element, const TextPositions& positions, PeerRecord& peer) {
  const toml::table* table = element.as_table();
  if (table == nullptr) {
    peer.span = positions.span(element.source());
    return;
  }
  peer.form = table->is_inline() ? PeerRecord::Form::InlineTable : PeerRecord::Form::Table;
  // One pass over the entry's keys costs less than a search for each.
  const toml::node *peer_id = nullptr, *public_key = nullptr, *ip_address = nullptr, *allowed_routes = nullptr,
                   *enabled = nullptr;
  for (auto&& [key, value] : *table) {
    const std::string_view name = key.str();
    if (name == "peer_id")
      peer_id = &value;
    else if (name == "public_key")
      public_key = &value;
    else if (name == "ip_address")
      ip_address = &value;
    else if (name == "allowed_routes")
      allowed_routes = &value;
    else if (name == "enabled")
      enabled = &value;
  }
  peer.peer_id = string_field(peer_id, positions);
  peer.public_key = string_field(public_key, positions);
  peer.ip_address = string_field(ip_address, positions);
  peer.allowed_routes = strings_field(allowed_routes, positions);
  peer.enabled = boolean_field(enabled, positions);
  if (peer.form == PeerRecord::Form::Table)
    locate_table(*table, positions, peer);
  else
    peer.span = positions.span(table->source());
}

}  // namespace

Result<ServerDocument> parse_server_document(SecretString text) {
  auto document = parse_toml(text, "Failed to parse config");
  if (!document) return std::unexpected(document.error());
  const toml::table& root = document->root();
  const TextPositions positions(text);
  ServerDocument out;

  if (const toml::node* node = root.get("server")) {
    if (const toml::table* server = node->as_table()) {
      out.server_section = Found::Present;
      out.identity_key = secret_field(server->get("identity_key"), positions);
      out.public_addr = string_field(server->get("public_addr"), positions);
      out.listen_port = integer_field(server->get("listen_port"), positions);
      out.public_port = integer_field(server->get("public_port"), positions);
    } else {
      out.server_section = Found::Mistyped;
    }
  }
  if (const toml::table* network = root.get_as<toml::table>("network"))
    out.server_ip = string_field(network->get("server_ip"), positions);

  if (const toml::node* node = root.get("kdf")) {
    if (const toml::table* kdf = node->as_table()) {
      out.kdf.section = Found::Present;
      out.kdf.version = integer_field(kdf->get("version"), positions);
      out.kdf.algorithm = string_field(kdf->get("algorithm"), positions);
      out.kdf.m_cost = integer_field(kdf->get("m_cost"), positions);
      out.kdf.t_cost = integer_field(kdf->get("t_cost"), positions);
      out.kdf.p_cost = integer_field(kdf->get("p_cost"), positions);
      out.kdf.salt_hex = string_field(kdf->get("salt_hex"), positions);
    } else {
      out.kdf.section = Found::Mistyped;
    }
  }

  if (const toml::node* node = root.get("peers")) {
    if (const toml::array* list = node->as_array()) {
      out.peers_found = Found::Present;
      out.peers.reserve(list->size());
      for (const toml::node& element : *list) read_peer(element, positions, out.peers.emplace_back());
    } else {
      out.peers_found = Found::Mistyped;
    }
  }

  out.text = std::move(text);
  return out;
}

Result<ServerDocument> read_server_document(const std::string& path) {
  auto text = read_current_text(path);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + path, text.error()));
  return parse_server_document(std::move(*text));
}

}  // namespace corvane
