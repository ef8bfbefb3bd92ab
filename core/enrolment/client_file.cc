/*
 * Turns a peer id into a client file name, and a client file back into a ClientConfig.
 * read_client_file loads the text and hands it to parse_client_file, which checks section, keys,
 * types and key form in that order and stops at the first problem. client_public_key derives the
 * public key from the identity key of such a record, and client_file_public_key chains the two
 * steps for a path.
 */
#include "core/enrolment/client_file.h"

#include <fmt/format.h>
#include <limits.h>

#include <algorithm>
#include <iterator>

#include "core/common/escape.h"
#include "core/common/in_place.h"
#include "core/common/text.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/toml_read.h"
#include "core/server_config/toml_text.h"

namespace corvane {

namespace {

// The [client] keys in file order; every one the payload needs.
constexpr TomlKey kClientKeys[] = {{"peer_id", TomlType::String},
                                   {"identity_key", TomlType::String},
                                   {"server_public_key", TomlType::String},
                                   {"server_endpoint", TomlType::String},
                                   {"tls", TomlType::Boolean}};

}  // namespace

Result<std::string> client_file_name(std::string_view peer_id) {
  // The atomic write goes through a sibling temporary ".NAME.tmp-XXXXXX",
  // which must fit in a file name as well.
  constexpr size_t kTemporaryOverhead = 12;
  // With a NAME_MAX of 255 this is 255 - 12 - 12 = 231 bytes: the final name then takes 243 bytes
  // and its temporary sibling exactly 255.
  constexpr size_t kMaxPeerIdBytes = NAME_MAX - kClientFileSuffix.size() - kTemporaryOverhead;
  // The order of the checks decides which message an id with several problems gets. An empty id
  // passes and gives ".client.toml".
  if (!is_valid_utf8(peer_id)) return fail("Peer ID must be valid UTF-8");
  if (peer_id.find('/') != std::string_view::npos) return fail("Peer ID must not contain '/'");
  if (auto ok = refuse_control_characters("Peer ID", peer_id); !ok) return std::unexpected(ok.error());
  if (peer_id.size() > kMaxPeerIdBytes)
    return fail(fmt::format("Peer ID is too long for a file name (at most {} bytes)", kMaxPeerIdBytes));
  return std::string(peer_id) + std::string(kClientFileSuffix);
}

Result<ClientConfig> parse_client_file(const std::string& path, SecretString text) {
  // The path comes from a peer id or, for check, from the directory.
  const std::string shown = escaped(path, EscapeStyle::Display);
  auto table = read_toml_table(text, "client", kClientKeys, "Failed to parse " + shown);
  if (!table) return std::unexpected(table.error());
  if (table->found == Found::Absent) return fail(fmt::format("Missing [client] section in {}", shown));
  if (table->found == Found::Mistyped) return fail(fmt::format("Invalid [client] section in {}", shown));
  // Every key with its type, in file order, then the two keys' form.
  for (size_t i = 0; i < std::size(kClientKeys); ++i) {
    if (table->keys[i].found == Found::Absent) return fail(fmt::format("Missing {} in {}", kClientKeys[i].name, shown));
    if (table->keys[i].found == Found::Mistyped)
      return fail(fmt::format("Invalid {} format in {}", kClientKeys[i].name, shown));
  }
  // The indexes follow kClientKeys and the initialisers follow the fields of ClientConfig, so
  // reordering either one means changing this. The identity key is moved out of the table rather
  // than copied into a plain string.
  ClientConfig config{std::string(table->keys[0].value.text.view()), std::move(table->keys[1].value.text),
                      std::string(table->keys[2].value.text.view()), std::string(table->keys[3].value.text.view()),
                      table->keys[4].value.flag};
  // A payload with a damaged key would only fail later, on the client device.
  if (!is_hex_of_size(config.identity_key, 32))
    return fail(fmt::format("Invalid identity_key in {}", shown), {"expected 64 hexadecimal digits"});
  if (!is_hex_of_size(config.server_public_key, 32))
    return fail(fmt::format("Invalid server_public_key in {}", shown), {"expected 64 hexadecimal digits"});
  return config;
}

Result<ClientConfig> read_client_file(const std::string& path) {
  auto text = read_current_text(path, LinkPolicy::Refuse);
  // Only the failed read is wrapped with the path; errors from parse_client_file name it
  // themselves.
  if (!text) return std::unexpected(Error::wrap("Failed to read " + escaped(path, EscapeStyle::Display), text.error()));
  return parse_client_file(path, std::move(*text));
}

Result<std::string> client_public_key(const ClientConfig& client) {
  auto bytes = decode_hex(client.identity_key);
  if (!bytes) return std::unexpected(Error::wrap("Invalid identity_key hex", bytes.error()));
  Seed seed;
  // The outcome is kept in a flag so that the decoded bytes are wiped before either return. A key
  // of 62 digits decodes to 31 bytes, is wiped and then refused. The length is checked here
  // because a ClientConfig need not come from parse_client_file.
  const bool fits = bytes->size() == Seed::size();
  if (fits) std::copy(bytes->begin(), bytes->end(), seed.data());
  secure_wipe(bytes->data(), bytes->size());
  if (!fits) return fail("Invalid identity key length");
  return to_hex(key_pair_from_seed(seed).public_key);
}

Result<std::string> client_file_public_key(const std::string& path) {
  auto client = read_client_file(path);
  if (!client) return std::unexpected(client.error());
  return client_public_key(*client);
}

}  // namespace corvane
