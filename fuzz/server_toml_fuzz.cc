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
bool takes_another_entry(const toml::node* peers) {
  if (peers == nullptr) return true;
  const toml::array* list = peers->as_array();
  if (list == nullptr || list->empty()) return false;
  return std::all_of(list->begin(), list->end(), [](const toml::node& n) {
    return n.is_table() && !n.as_table()->is_inline();
  });
}

// Checks the values an accepted text gave against its parsed document.
void check_values(const ServerConfig& config, const std::string& what) {
  const toml::table& server = *config.document->get_as<toml::table>("server");
  const std::string& key = server.get_as<std::string>("identity_key")->get();
  FUZZ_CHECK(key.size() == 64, what);
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(key[2 * i]), lo = hex_digit(key[2 * i + 1]);
    FUZZ_CHECK(hi >= 0 && lo >= 0 && config.identity_seed.data()[i] == hi * 16 + lo, what);
  }
  FUZZ_CHECK(config.public_addr == server.get_as<std::string>("public_addr")->get(), what);
  FUZZ_CHECK(config.listen_port == server.get_as<int64_t>("listen_port")->get(), what);
  const auto* public_port = server.get_as<int64_t>("public_port");
  FUZZ_CHECK(config.public_port == (public_port ? std::optional(public_port->get()) : std::nullopt), what);
  std::string ip = "10.10.0.1";
  if (const auto* network = config.document->get_as<toml::table>("network"))
    if (const auto* text = network->get_as<std::string>("server_ip")) ip = text->get();
  FUZZ_CHECK(reference_ipv4(ip) == config.server_ip, what);
  FUZZ_CHECK(config.peers == config.document->get("peers"), what);
}

size_t peer_count(const toml::node* peers) { return peers == nullptr ? 0 : peers->as_array()->size(); }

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

  const auto config = parse_server_config("server.toml", text);
  if (!config) {
    const std::string& message = config.error().message;
    FUZZ_CHECK(std::find(std::begin(kMessages), std::end(kMessages), message) != std::end(kMessages),
               what() + ": " + message);
    return;
  }
  FUZZ_CHECK(config->raw_text == text, what());
  check_values(*config, what());
  if (!takes_another_entry(config->peers)) return;

  const PeerEntry entry{peer_id, std::string(64, 'e'), "10.10.0.77", {"0.0.0.0/0"}, true};
  const std::string entry_text = render_peer_entry(entry);
  const std::string appended = append_peer_entry(config->raw_text, entry_text);
  const bool needs_line_feed = text.empty() || text.back() != '\n';
  FUZZ_CHECK(appended.starts_with(text), what());
  FUZZ_CHECK(appended.size() == text.size() + needs_line_feed + entry_text.size(), what());
  FUZZ_CHECK(appended.ends_with(entry_text), what());

  const auto after = parse_server_config("server.toml", appended);
  FUZZ_CHECK(after.has_value(), what() + ": " + (after ? std::string() : format_error_report(after.error())));
  FUZZ_CHECK(after->raw_text == appended, what());
  check_values(*after, what());
  FUZZ_CHECK(after->identity_seed == config->identity_seed && after->public_addr == config->public_addr &&
                 after->listen_port == config->listen_port && after->public_port == config->public_port &&
                 after->server_ip == config->server_ip,
             what());
  FUZZ_CHECK(after->peers != nullptr && after->peers->is_array(), what());
  FUZZ_CHECK(peer_count(after->peers) == peer_count(config->peers) + 1, what());
  const toml::table* added = after->peers->as_array()->back().as_table();
  FUZZ_CHECK(added != nullptr && added->size() == 5, what());
  FUZZ_CHECK(added->get_as<std::string>("peer_id") && added->get_as<std::string>("peer_id")->get() == peer_id,
             what());
  FUZZ_CHECK(added->get_as<std::string>("public_key") &&
                 added->get_as<std::string>("public_key")->get() == entry.public_key,
             what());
  FUZZ_CHECK(added->get_as<std::string>("ip_address") &&
                 added->get_as<std::string>("ip_address")->get() == entry.ip_address,
             what());
  const toml::array* routes = added->get_as<toml::array>("allowed_routes");
  FUZZ_CHECK(routes && routes->size() == 1 && routes->get_as<std::string>(0) &&
                 routes->get_as<std::string>(0)->get() == "0.0.0.0/0",
             what());
  FUZZ_CHECK(added->get_as<bool>("enabled") && added->get_as<bool>("enabled")->get(), what());
}

}  // namespace corvane::fuzz
