#include "core/enrolment/client_file.h"

#include <fmt/format.h>
#include <limits.h>

#include "core/common/files.h"
#include "core/common/secret.h"
#include "core/common/text.h"
#include "core/identity/hex.h"
#include "core/server_config/toml_parser.h"
#include "core/server_config/toml_text.h"

namespace corvane {

namespace {

// Wipes the parsed copies of the private seed when the parse ends.
class WipeTable {
 public:
  explicit WipeTable(toml::table& t) : table_(t) {}
  ~WipeTable() {
    if (auto* client = table_.get_as<toml::table>("client"))
      if (auto* key = client->get_as<std::string>("identity_key")) wipe_string(key->get());
  }
  WipeTable(const WipeTable&) = delete;
  WipeTable& operator=(const WipeTable&) = delete;

 private:
  toml::table& table_;
};

// Every key in file order with its type, then the two keys' form.
Result<void> fill_client(const toml::table& client, const std::string& path, ClientConfig& config) {
  struct Text {
    const char* key;
    std::string* field;
    bool hex;
  };
  const Text texts[] = {{"peer_id", &config.peer_id, false},
                        {"identity_key", &config.identity_key, true},
                        {"server_public_key", &config.server_public_key, true},
                        {"server_endpoint", &config.server_endpoint, false}};
  for (const Text& t : texts) {
    const toml::node* node = client.get(t.key);
    if (!node) return fail(fmt::format("Missing {} in {}", t.key, path));
    if (!node->is_string()) return fail(fmt::format("Invalid {} format in {}", t.key, path));
    *t.field = node->as_string()->get();
  }
  const toml::node* tls = client.get("tls");
  if (!tls) return fail(fmt::format("Missing tls in {}", path));
  if (!tls->is_boolean()) return fail(fmt::format("Invalid tls format in {}", path));
  config.tls = tls->as_boolean()->get();

  // A payload with a damaged key would only fail later, on the client device.
  for (const Text& t : texts)
    if (t.hex && !is_hex_of_size(*t.field, 32))
      return fail(fmt::format("Invalid {} in {}", t.key, path), {"expected 64 hexadecimal digits"});
  return {};
}

}  // namespace

Result<std::string> client_file_name(std::string_view peer_id) {
  constexpr std::string_view kSuffix = ".client.toml";
  // The atomic write goes through a sibling temporary ".NAME.tmp-XXXXXX",
  // which must fit in a file name as well.
  constexpr size_t kTemporaryOverhead = 12;
  constexpr size_t kMaxPeerIdBytes = NAME_MAX - kSuffix.size() - kTemporaryOverhead;
  if (!is_valid_utf8(peer_id)) return fail("Peer ID must be valid UTF-8");
  if (peer_id.find('/') != std::string_view::npos) return fail("Peer ID must not contain '/'");
  if (auto ok = refuse_control_characters("Peer ID", peer_id); !ok) return std::unexpected(ok.error());
  if (peer_id.size() > kMaxPeerIdBytes)
    return fail(fmt::format("Peer ID is too long for a file name (at most {} bytes)", kMaxPeerIdBytes));
  return std::string(peer_id) + std::string(kSuffix);
}

Result<ClientConfig> parse_client_file(const std::string& path, std::string text) {
  toml::table doc;
  try {
    doc = parse_toml(text);
  } catch (const toml::parse_error& e) {
    wipe_string(text);
    const auto& at = e.source().begin;
    return fail("Failed to parse " + path,
                {fmt::format("{} at line {}, column {}", e.description(), at.line, at.column)});
  }
  wipe_string(text);
  WipeTable wipe(doc);

  toml::node* client_node = doc.get("client");
  if (!client_node) return fail(fmt::format("Missing [client] section in {}", path));
  toml::table* client = client_node->as_table();
  if (!client) return fail(fmt::format("Invalid [client] section in {}", path));

  ClientConfig config;
  if (auto ok = fill_client(*client, path, config); !ok) {
    wipe_string(config.identity_key);
    return std::unexpected(ok.error());
  }
  return config;
}

Result<ClientConfig> read_client_file(const std::string& path) {
  auto text = read_file_text(path, LinkPolicy::Refuse);
  if (!text) return std::unexpected(Error::wrap("Failed to read " + path, text.error()));
  return parse_client_file(path, std::move(*text));
}

}  // namespace corvane
