#include "core/enrolment/refresh_clients.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "core/common/escape.h"
#include "core/common/in_place.h"
#include "core/enrolment/client_edit.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/client_review.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

namespace {

// The one name every writer gives the configuration.
constexpr const char* kConfigPath = "server.toml";

std::string who(std::string_view peer_id) { return "Peer '" + escaped(peer_id, EscapeStyle::Display) + "'"; }

// Whether some entry of `peer_id` holds the key of `client`.
bool key_is_entrys(std::span<const PeerRecord> peers, std::string_view peer_id, const ClientConfig& client) {
  auto key = client_public_key(client);
  if (!key) return false;
  return std::any_of(peers.begin(), peers.end(), [&](const PeerRecord& peer) {
    const std::string* id = peer.peer_id.get();
    return id != nullptr && *id == peer_id && has_public_key(peer, *key);
  });
}

// The files to rewrite given to `change`, when there is one.
Result<RefreshReport> plan(const ServerConfig& config, std::span<const std::string> peer_ids, ConfigChange* change) {
  std::set<std::string_view> wanted;
  for (const std::string& id : peer_ids) {
    if (peers_with_id(config.peers, id).empty())
      return fail(fmt::format("No peer with ID '{}' in {}", escaped(id, EscapeStyle::Display), kConfigPath));
    wanted.insert(id);
  }

  const ServerValues server = server_values(config);
  RefreshReport report;
  // Each peer id once, in entry order.
  std::set<std::string_view> seen;
  for (const PeerRecord& peer : config.peers) {
    const std::string* id = peer.peer_id.get();
    if (id == nullptr || !seen.insert(*id).second) continue;
    if (!wanted.empty() && !wanted.contains(*id)) continue;
    auto skip = [&](std::string reason) { report.skipped.push_back({*id, std::move(reason)}); };

    auto name = client_file_name(*id);
    if (!name) {
      skip(unnamed_client_file_message(who(*id), name.error()));
      continue;
    }
    // A link or anything else that is no regular file is no client file.
    struct stat st {};
    if (::lstat(name->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      skip(missing_client_file_message(who(*id), *name));
      continue;
    }
    auto text = read_current_text(*name, LinkPolicy::Refuse);
    if (!text) {
      skip(unreadable_client_file_message(
          *name, Error::wrap("Failed to read " + escaped(*name, EscapeStyle::Display), text.error())));
      continue;
    }
    auto client = parse_client_file(*name, SecretString(text->view()));
    if (!client) {
      skip(unreadable_client_file_message(*name, client.error()));
      continue;
    }
    if (!key_is_entrys(config.peers, *id, *client)) {
      skip(foreign_key_message(*name, *id));
      continue;
    }
    // Only what the server says goes stale: the operator's own lines and
    // the file's layout stay as they are.
    const ClientFileDiff diff = compare_client_file(server, *id, *client, text->view());
    if (!diff.server_key && !diff.endpoint) {
      ++report.current;
      continue;
    }
    auto edited = edit_client_text(*name, text->view(), server, *id);
    if (!edited) {
      skip(unreadable_client_file_message(*name, edited.error()));
      continue;
    }
    RefreshedClient refreshed{*id, *name, {}};
    if (diff.server_key) refreshed.changed.emplace_back("server key");
    if (diff.endpoint) refreshed.changed.emplace_back("endpoint");
    report.refreshed.push_back(std::move(refreshed));
    if (change) change->write_client_file(*name, std::move(*edited));
  }
  return report;
}

}  // namespace

Result<RefreshReport> refresh_client_files(const ServerConfig& config, std::span<const std::string> peer_ids,
                                           bool dry_run) {
  ConfigChange change(kConfigPath);
  auto report = plan(config, peer_ids, dry_run ? nullptr : &change);
  if (!report) return report;
  report->dry_run = dry_run;
  if (!dry_run)
    if (auto committed = change.commit_client_files(); !committed) return std::unexpected(committed.error());
  return report;
}

Result<RefreshReport> plan_client_refresh(const ServerConfig& config, std::span<const std::string> peer_ids,
                                          ConfigChange& change) {
  return plan(config, peer_ids, &change);
}

}  // namespace corvane
