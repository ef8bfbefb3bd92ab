// The server.toml loader over arbitrary text. A refused text gets one of the
// loader's fixed messages. An accepted one yields exactly the values it
// holds; when its peers can take another [[peers]] table, appending an entry
// keeps every byte of the text and the result loads with one more peer,
// the new one holding the entry's values. Input: the text, then optionally
// a NUL byte and the peer id to append.
#include <algorithm>
#include <string>

#include "core/common/text.h"
#include "core/server_config/loader.h"
#include "core/server_config/server_document.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

const char* const kMessages[] = {
    "Failed to parse config",      "Missing [server] section",    "Invalid [server] section",
    "Missing identity_key",        "Invalid identity_key format", "Missing public_addr",
    "Invalid public_addr format",  "Missing listen_port",         "Invalid listen_port format",
    "Invalid identity_key hex",    "Invalid identity key length", "Invalid server_ip in [network]",
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [[peers]] headers can add a table only to an array they began: none yet,
// or a non-empty one of standard (not inline) tables.
bool takes_another_entry(const ServerConfig& config) {
  if (config.peers_found == Found::Absent) return true;
  if (config.peers_found == Found::Mistyped || config.peers.empty()) return false;
  return std::all_of(config.peers.begin(), config.peers.end(),
                     [](const PeerRecord& p) { return p.form == PeerRecord::Form::Table; });
}

// Checks the values an accepted text gave against the text's records.
void check_values(const ServerConfig& config, const std::string& what) {
  const auto doc = parse_server_document(config.raw_text);
  FUZZ_CHECK(doc.has_value() && doc->identity_key.present(), what);
  const std::string_view key = doc->identity_key.value;
  FUZZ_CHECK(key.size() == 64, what);
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(key[2 * i]), lo = hex_digit(key[2 * i + 1]);
    FUZZ_CHECK(hi >= 0 && lo >= 0 && config.identity_seed.data()[i] == hi * 16 + lo, what);
  }
  // Each value's recorded place holds it: the key as a quoted string.
  FUZZ_CHECK(doc->identity_key.span && doc->identity_key.span->size() >= 66, what);
  FUZZ_CHECK(doc->public_addr.present() && config.public_addr == doc->public_addr.value, what);
  FUZZ_CHECK(doc->listen_port.present() && config.listen_port == doc->listen_port.value, what);
  FUZZ_CHECK(config.public_port == (doc->public_port.present() ? std::optional(doc->public_port.value) : std::nullopt),
             what);
  const std::string ip = doc->server_ip.present() ? doc->server_ip.value : "10.10.0.1";
  FUZZ_CHECK(reference_ipv4(ip) == config.server_ip, what);
  FUZZ_CHECK(config.peers_found == doc->peers_found && config.peers.size() == doc->peers.size(), what);
}

}  // namespace

void fuzz_server_toml(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text(input.substr(0, nul));
  // The loader sees only text that was read as UTF-8.
  if (!decode_utf8_strict(text)) return;
  std::string peer_id = "fuzz-peer";
  if (nul != std::string_view::npos) {
    const std::string_view id = input.substr(nul + 1);
    // Enrolment refuses other ids before anything is rendered.
    if (decode_utf8_strict(id) && refuse_control_characters("Peer ID", id)) peer_id = id;
  }
  auto what = [&] { return escaped(text) + " + " + escaped(peer_id); };

  const auto config = parse_server_config(text);
  if (!config) {
    const std::string& message = config.error().message;
    FUZZ_CHECK(std::find(std::begin(kMessages), std::end(kMessages), message) != std::end(kMessages),
               what() + ": " + message);
    return;
  }
  FUZZ_CHECK(config->raw_text == text, what());
  check_values(*config, what());
  if (!takes_another_entry(*config)) return;

  const PeerEntry entry{peer_id, std::string(64, 'e'), "10.10.0.77", {"0.0.0.0/0"}, true, std::nullopt, std::nullopt};
  const std::string entry_text = render_peer_entry(entry);
  const SecretString appended = append_peer_entry(config->raw_text, entry_text);
  const bool needs_line_feed = text.empty() || text.back() != '\n';
  FUZZ_CHECK(appended.starts_with(text), what());
  FUZZ_CHECK(appended.size() == text.size() + needs_line_feed + entry_text.size(), what());
  FUZZ_CHECK(appended.ends_with(entry_text), what());

  const auto after = parse_server_config(appended);
  FUZZ_CHECK(after.has_value(), what() + ": " + (after ? std::string() : format_error_report(after.error())));
  FUZZ_CHECK(after->raw_text == appended, what());
  check_values(*after, what());
  FUZZ_CHECK(after->identity_seed == config->identity_seed && after->public_addr == config->public_addr &&
                 after->listen_port == config->listen_port && after->public_port == config->public_port &&
                 after->server_ip == config->server_ip,
             what());
  FUZZ_CHECK(after->peers_found == Found::Present, what());
  FUZZ_CHECK(after->peers.size() == config->peers.size() + 1, what());
  const PeerRecord& added = after->peers.back();
  FUZZ_CHECK(added.form == PeerRecord::Form::Table && !added.has_sub_tables, what());
  FUZZ_CHECK(added.peer_id.present() && added.peer_id.value == peer_id, what());
  FUZZ_CHECK(added.public_key.present() && added.public_key.value == entry.public_key, what());
  FUZZ_CHECK(added.ip_address.present() && added.ip_address.value == entry.ip_address, what());
  FUZZ_CHECK(added.allowed_routes.present() && added.allowed_routes.value == entry.allowed_routes, what());
  FUZZ_CHECK(added.enabled.present() && added.enabled.value, what());
  // The entry's place in the new text is exactly the text appended, and its
  // values lie where their lines put them.
  const std::string_view text_after = after->raw_text;
  FUZZ_CHECK(added.removal && added.removal->in(text_after) == entry_text, what());
  FUZZ_CHECK(added.span && added.span->in(text_after) == std::string_view(entry_text).substr(1), what());
  FUZZ_CHECK(added.header && added.header->in(text_after) == "[[peers]]", what());
  FUZZ_CHECK(added.peer_id.span && added.peer_id.span->in(text_after) == "\"" + escape_toml_string(peer_id) + "\"",
             what());
  FUZZ_CHECK(added.public_key.span && added.public_key.span->in(text_after) == "\"" + entry.public_key + "\"",
             what());
  FUZZ_CHECK(added.enabled.span && added.enabled.span->in(text_after) == "true", what());
}

}  // namespace corvane::fuzz
