#include "core/enrolment/add_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/common/text.h"
#include "core/enrolment/address_pool.h"
#include "core/enrolment/client_config.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/peer_metadata_edit.h"
#include "core/enrolment/peer_selection.h"
#include "core/enrolment/export_payload.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/new_client.h"
#include "core/enrolment/read_back.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/loader.h"
#include "core/server_config/templates.h"
#include "core/server_config/toml_text.h"

namespace corvane {

namespace {

// The peer's entry as it stands, with the payload of its client file when
// that file is the entry's.
ExistingEnrolment existing_enrolment(std::span<const PeerRecord> peers, const PeerRecord& entry,
                                     const std::string& peer_id, const std::string& client_path) {
  ExistingEnrolment existing;
  if (const std::string* ip = entry.ip_address.get()) existing.ip_address = *ip;
  existing.client_config_path = client_path;
  const FoundClientFile found = find_client_file(client_path, peers, entry);
  if (found.owner == ClientFileOwner::Absent) return existing;
  if (found.owner == ClientFileOwner::Unreadable) {
    existing.client_file_problem = one_line(found.problem);
    return existing;
  }
  // A payload for another key than the server knows would never connect.
  if (found.owner == ClientFileOwner::Another) {
    existing.client_file_problem =
        fmt::format("{} does not hold the key of peer '{}' in server.toml", escaped(client_path, EscapeStyle::Display),
                    escaped(peer_id, EscapeStyle::Display));
    return existing;
  }
  auto payload = encode_export_payload(*found.client);
  if (!payload) {
    existing.client_file_problem = one_line(payload.error());
    return existing;
  }
  existing.export_payload = std::move(*payload);
  return existing;
}

// An address check calls an error is never written: one another entry
// holds, the server's own, or the network or broadcast address of its /24.
// Addresses outside that network are the operator's to choose.
Result<void> refuse_taken_address(const ServerConfig& config, const Ipv4& ip) {
  const std::string shown = fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
  for (const PeerRecord& peer : config.peers) {
    const std::string* held = peer.ip_address.get();
    if (held == nullptr || parse_ipv4(*held) != ip) continue;
    const std::string* id = peer.peer_id.get();
    return fail(fmt::format("Refusing address {}: it is already held by {}", shown,
                            id ? "peer '" + escaped(*id, EscapeStyle::Display) + "'" : std::string("another entry")));
  }
  const Ipv4& server = config.server_ip;
  if (ip == server) return fail(fmt::format("Refusing address {}: it is the server's own address", shown));
  if (in_server_network(ip, server) && (ip[3] == 0 || ip[3] == 255))
    return fail(fmt::format("Refusing address {}: it is the {} address of {}.{}.{}.0/24", shown,
                            ip[3] == 0 ? "network" : "broadcast", server[0], server[1], server[2]));
  return {};
}

// Before the commit, the edit is read back: the appended entry, parsed on
// its own, holds exactly the values meant, and the file it is appended to
// can take one more [[peers]] table. An append at the end of a file that
// parses changes nothing before it, so this is what a parse of the whole
// edited file would find, at the cost of the entry's few lines rather than
// a second parse of the whole file.
Result<void> read_back_enrolment(const std::string& config_path, const ServerConfig& config,
                                 std::string_view appended, const PeerEntry& entry) {
  const std::string failed = fmt::format("Editing {} failed; nothing was written", config_path);
  // `peers` as an array written out (even an empty one) or as a table cannot
  // take a [[peers]] table.
  const bool takes_tables =
      config.peers.empty() ? config.peers_found == Found::Absent
                           : std::all_of(config.peers.begin(), config.peers.end(),
                                         [](const PeerRecord& p) { return p.form == PeerRecord::Form::Table; });
  if (!takes_tables) return fail(failed, {"peers is not an array of [[peers]] tables, so no entry can be appended"});
  // The entry alone must read back as written: the rest of the file is
  // not touched, and it loaded.
  PeerRecord added;
  added.form = PeerRecord::Form::Table;
  added.peer_id = with_value(Field<std::string>{}, entry.peer_id);
  added.public_key = with_value(Field<std::string>{}, entry.public_key);
  added.ip_address = with_value(Field<std::string>{}, entry.ip_address);
  added.allowed_routes = with_value(Field<std::vector<std::string>>{}, entry.allowed_routes);
  added.enabled = with_value(Field<bool>{}, entry.enabled);
  if (entry.expires) added.metadata.expires = Expiry{*entry.expires, {}};
  added.metadata.note = entry.note;
  ServerDocument expected;
  expected.peers_found = Found::Present;
  expected.peers.push_back(std::move(added));
  if (auto ok = read_back(config_path, SecretString(appended), expected, MustLoad::No); !ok)
    return std::unexpected(ok.error());
  return {};
}

// --if-missing on an enrolled id changes nothing, but an expiry or note
// asked for must not be dropped without a word.
Result<void> refuse_other_metadata(const PeerRecord& entry, const std::string& peer_id,
                                   const std::string& config_path, const WantedMetadata& wanted) {
  if (!wanted.expires && !wanted.note) return {};
  if (auto valid = require_valid_metadata(entry, config_path); !valid) return valid;
  const PeerMetadata& meta = entry.metadata;
  auto other = [&](std::string_view what) {
    return fail(fmt::format("Peer '{}' exists with another {}; use set-client", escaped(peer_id, EscapeStyle::Display),
                            what));
  };
  if (wanted.expires) {
    auto asked = read_expiry(*wanted.expires);
    const bool agrees = meta.expires && (wanted.expires_counted_from_now || (asked && asked->end == meta.expires->end));
    if (!agrees) return other("expiry");
  }
  if (wanted.note && meta.note != wanted.note) return other("note");
  return {};
}

Result<std::variant<EnrolmentResult, ExistingEnrolment>> enrol(const std::string& config_path,
                                                               const std::string& peer_id,
                                                               const std::optional<std::string>& requested_ip,
                                                               const WantedMetadata& metadata, bool if_missing) {
  auto client_name = client_file_name(peer_id);
  if (!client_name) return std::unexpected(client_name.error());

  std::optional<std::string> requested;
  if (requested_ip) {
    std::string_view trimmed = trim_white_space(*requested_ip);
    if (!trimmed.empty()) requested = std::string(trimmed);
  }

  // Held from the read of server.toml to the last write, so that concurrent
  // enrolments queue up instead of overwriting each other's entry.
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  ServerConfig* const config = &locked->config;

  if (if_missing) {
    // A wrong address is refused whether or not it would be needed.
    if (requested && !parse_ipv4(*requested))
      return fail(fmt::format("Invalid IP address format: {}", escaped(*requested, EscapeStyle::Display)));
    const std::vector<const PeerRecord*> entries = peers_with_id(config->peers, peer_id);
    const PeerRecord* existing = entries.size() == 1 ? entries.front() : nullptr;
    if (entries.size() > 1) {
      auto chosen = select_peer(config->peers, peer_id, requested, config_path);
      if (!chosen) return std::unexpected(chosen.error());
      existing = &config->peers[*chosen];
    }
    if (existing) {
      if (auto agrees = refuse_other_metadata(*existing, peer_id, config_path, metadata); !agrees)
        return std::unexpected(agrees.error());
      return existing_enrolment(config->peers, *existing, peer_id, *client_name);
    }
  }

  const Ipv4& base = config->server_ip;
  const unsigned next = next_host_number(config->peers, base);
  if (next == kPoolEndHost) return fail(fmt::format("IP pool exhausted ({})", pool_range(base)));

  std::string ip_address;
  if (requested) {
    if (!parse_ipv4(*requested))
      return fail(fmt::format("Invalid IP address format: {}", escaped(*requested, EscapeStyle::Display)));
    if (auto usable = refuse_taken_address(*config, *parse_ipv4(*requested)); !usable)
      return std::unexpected(usable.error());
    ip_address = *requested;
  } else {
    ip_address = fmt::format("{}.{}.{}.{}", base[0], base[1], base[2], next);
  }

  auto client = make_new_client(*config, peer_id);
  if (!client) return std::unexpected(client.error());
  PeerEntry entry{peer_id, client->public_key, ip_address, {"0.0.0.0/0"}, true, metadata.expires, metadata.note};
  const std::string rendered = render_peer_entry(entry);
  if (auto ok = read_back_enrolment(config_path, *config, rendered, entry); !ok) return std::unexpected(ok.error());
  const SecretString new_text = append_peer_entry(config->raw_text, rendered);

  // The client file is staged before server.toml is replaced and installed
  // after it: a failure changes neither, and a kill leaves what the next
  // writer completes or discards.
  const std::string client_path = *client_name;
  ConfigChange change(config_path, locked->journal);
  change.write_client_file(client_path, std::move(client->client_text));
  JournalChange added = peer_change("add", peer_id, ip_address);
  added["public_key"] = client->public_key;
  if (metadata.expires) added["expires"] = *metadata.expires;
  if (metadata.note) added["note"] = *metadata.note;
  change.record(std::move(added));
  if (auto committed = change.commit(new_text); !committed) return std::unexpected(committed.error());

  return EnrolmentResult{std::move(ip_address), client_path, std::move(client->payload), std::nullopt};
}

}  // namespace

Result<EnrolmentResult> add_client(const std::string& config_path, const std::string& peer_id,
                                   const std::optional<std::string>& requested_ip, const WantedMetadata& metadata) {
  auto enrolled = enrol(config_path, peer_id, requested_ip, metadata, false);
  if (!enrolled) return std::unexpected(enrolled.error());
  return std::get<EnrolmentResult>(std::move(*enrolled));
}

Result<std::variant<EnrolmentResult, ExistingEnrolment>> add_client_if_missing(
    const std::string& config_path, const std::string& peer_id, const std::optional<std::string>& requested_ip,
    const WantedMetadata& metadata) {
  return enrol(config_path, peer_id, requested_ip, metadata, true);
}

}  // namespace corvane
