// Fixed text templates of server.toml and its [[peers]] entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/secret.h"
#include "core/identity/identity.h"

namespace corvane {

struct PeerEntry {
  std::string peer_id;
  std::string public_key;
  std::string ip_address;
  std::vector<std::string> allowed_routes;
  bool enabled = true;
  // Comment lines after the header: the expiry as written, the note
  // unescaped (see peer_metadata.h).
  std::optional<std::string> expires;
  std::optional<std::string> note;
};

// "public_port = {}  # clients connect ...\n", the line bootstrap writes.
std::string render_public_port_line(uint16_t public_port);

// The comment that repeats the server's public key, up to the key itself.
inline constexpr std::string_view kPublicIdentityComment = "# Public Identity (Share this with clients): ";

// The [kdf] keys in the order bootstrap writes them, each with its value as
// TOML text.
std::vector<std::pair<std::string_view, std::string>> kdf_values(const KdfParams& kdf);

// The two comment lines, "[kdf]" and its keys, each line ended.
std::string render_kdf_section(const KdfParams& kdf);

// The whole text of a fresh server.toml. `public_addr` is escaped for TOML
// (a double quote or backslash); control characters are refused earlier.
SecretString render_server_toml(uint16_t listen_port, std::string_view public_addr,
                                std::optional<uint16_t> public_port, const IdentityKeys& identity,
                                std::span<const uint8_t, 32> legacy_key);

// "\n[[peers]]\npeer_id = ...enabled = true\n"; text values TOML-escaped;
// the expiry and note lines, when there are any, right after the header.
std::string render_peer_entry(const PeerEntry& entry);

// The current text unchanged, a line feed when it is empty or lacks a final
// one, then the entry.
// The text holds the server's private key.
SecretString append_peer_entry(std::string_view current, std::string_view entry);

}  // namespace corvane
