// server.toml as found: everything this program reads of it, each value as
// written there and where it lies in the text. Nothing is judged here: the
// loader checks what enrolment needs, and the commands that list or edit
// peers read the same records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/peer_metadata.h"
#include "core/server_config/toml_read.h"

namespace corvane {

// One element of the top-level peers array.
struct PeerRecord {
  enum class Form : uint8_t {
    NotATable,    // any other value: every field absent
    InlineTable,  // { ... } inside a written-out array
    Table,        // a [[peers]] table of its own
  };
  Form form = Form::NotATable;

  Field<std::string> peer_id;
  Field<std::string> public_key;
  Field<std::string> ip_address;
  // Present for an array of strings only.
  Field<std::vector<std::string>> allowed_routes;
  Field<bool> enabled;

  // Where the entry lies in the text. For a Table: its "[[peers]]" header
  // (the brackets and the name), the end of its last value (sub-tables'
  // values included), and its lines: from the start of the header's line
  // (after a byte-order mark) to the end of the last value's line, line
  // ending included (the end of the text when there is none); comment lines
  // after its last value are not its own. For an InlineTable or another
  // value, `span` is the value itself. Each is absent when it cannot be
  // located.
  std::optional<TextSpan> header;
  std::optional<size_t> last_value_end;
  std::optional<TextSpan> span;
  // A Table's lines together with the empty line right before them, when
  // there is one (add-client puts one before every entry): the bytes whose
  // removal takes the entry out and leaves the rest of the file as it was.
  std::optional<TextSpan> removal;
  // Some of its keys are tables with their own header lines ([peers.x],
  // [[peers.x]]) or dotted keys, whose lines need not lie before the next
  // entry.
  bool has_sub_tables = false;

  // Its expiry and note, from the comment lines after its header (a Table
  // only; other forms have none).
  PeerMetadata metadata;
};

// The [kdf] section's keys.
struct KdfSection {
  Found section = Found::Absent;  // Mistyped: `kdf` is not a table
  Field<int64_t> version;
  Field<std::string> algorithm;
  Field<int64_t> m_cost;
  Field<int64_t> t_cost;
  Field<int64_t> p_cost;
  Field<std::string> salt_hex;
};

struct ServerDocument {
  // The text parsed; every span indexes into it.
  SecretString text;

  Found server_section = Found::Absent;  // Mistyped: `server` is not a table
  Field<SecretString> identity_key;
  Field<std::string> public_addr;
  Field<int64_t> listen_port;
  Field<int64_t> public_port;
  // Absent also when `network` is missing or not a table.
  Field<std::string> server_ip;

  KdfSection kdf;

  // Mistyped: `peers` is not an array (and `peers` is empty).
  Found peers_found = Found::Absent;
  std::vector<PeerRecord> peers;
};

// Parses the text and reads it into records. Fails only on text that is not
// TOML: "Failed to parse config", caused by the parser's description.
Result<ServerDocument> parse_server_document(SecretString text);

// Reads the file first: "Failed to read {path}" over the file error.
Result<ServerDocument> read_server_document(const std::string& path);

}  // namespace corvane
