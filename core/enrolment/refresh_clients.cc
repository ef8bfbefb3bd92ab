/*
 * Brings client files in line with the server's current key and endpoint. One planning pass serves
 * three uses: a dry run, a refresh that commits its own change, and a refresh that joins a change
 * the caller commits. For each peer id it ends in one of three results: rewritten, already
 * current, or skipped with a reason. A skipped file does not stop the others, whereas an unknown
 * id fails the whole plan before any file is looked at.
 */
#include "core/enrolment/refresh_clients.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/common/escape.h"
#include "core/common/in_place.h"
#include "core/enrolment/client_edit.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/found_client_file.h"
#include "core/enrolment/client_review.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

namespace {

// The one name every writer gives the configuration.
constexpr const char* kConfigPath = "server.toml";

std::string who(std::string_view peer_id) { return "Peer '" + escaped(peer_id, EscapeStyle::Display) + "'"; }

// The files to rewrite given to `change`, when there is one.
Result<RefreshReport> plan(const ServerConfig& config, std::span<const std::string> peer_ids, ConfigChange* change) {
  // Holds views into the strings of `peer_ids`, which outlive this call; an id given twice is
  // stored once.
  std::set<std::string_view> wanted;
  for (const std::string& id : peer_ids) {
    // Checked for every requested id before the main loop, so nothing has been handed to `change`
    // when this error is returned.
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
    // Entries sharing an id also share a client file name, so only the first is handled; otherwise
    // one file would be edited and counted twice.
    if (id == nullptr || !seen.insert(*id).second) continue;
    // An empty set means no ids were asked for, and then every entry with an id is taken.
    if (!wanted.empty() && !wanted.contains(*id)) continue;
    auto skip = [&](std::string reason) { report.skipped.push_back({*id, std::move(reason)}); };

    auto name = client_file_name(*id);
    if (!name) {
      skip(unnamed_client_file_message(who(*id), name.error()));
      continue;
    }
    // A link or anything else that is no regular file is no client file.
    const FoundClientFile found = find_client_file(*name, config.peers, *id);
    // The tests go from file to content: owner and client are used only once the file is known to
    // be regular, and `found.client` is dereferenced below only after the Unreadable and Another
    // cases have left the loop.
    if (!found.regular) {
      skip(missing_client_file_message(who(*id), *name));
      continue;
    }
    if (found.owner == ClientFileOwner::Unreadable) {
      skip(unreadable_client_file_message(*name, found.problem));
      continue;
    }
    if (found.owner == ClientFileOwner::Another) {
      skip(foreign_key_message(*name, *id));
      continue;
    }
    // Only what the server says goes stale: the operator's own lines and
    // the file's layout stay as they are.
    const ClientFileDiff diff = compare_client_file(server, *id, *found.client, found.text.view());
    // Differences other than these two do not cause a rewrite; such a file counts as current.
    if (!diff.server_key && !diff.endpoint) {
      ++report.current;
      continue;
    }
    // The edit is made even when `change` is null, so a dry run reports the same failed edits as a
    // real one.
    auto edited = edit_client_text(*name, found.text.view(), server, *id);
    if (!edited) {
      skip(unreadable_client_file_message(*name, edited.error()));
      continue;
    }
    RefreshedClient refreshed{*id, *name, {}};
    if (diff.server_key) refreshed.changed.emplace_back("server key");
    if (diff.endpoint) refreshed.changed.emplace_back("endpoint");
    report.refreshed.push_back(std::move(refreshed));
    // Null in a dry run: the report is filled in but no file or journal record is handed over. The
    // record names the first entry of the id.
    if (change) {
      change->write_client_file(*name, std::move(*edited));
      change->record(entry_change("refresh", peer));
    }
  }
  return report;
}

}  // namespace

Result<RefreshReport> refresh_client_files(const ServerConfig& config, const JournalState& journal,
                                           std::span<const std::string> peer_ids, bool dry_run) {
  ConfigChange change(kConfigPath, journal);
  // The dry run differs only in the null pointer and the missing commit, so its report comes from
  // the same decisions.
  auto report = plan(config, peer_ids, dry_run ? nullptr : &change);
  if (!report) return report;
  report->dry_run = dry_run;
  // If the commit fails its error replaces the report, so a caller never sees files listed as
  // refreshed by a failed commit.
  if (!dry_run)
    if (auto committed = change.commit_client_files(); !committed) return std::unexpected(committed.error());
  return report;
}

// Does not commit: the caller does so together with its own edits, and `dry_run` in the report
// stays false.
Result<RefreshReport> plan_client_refresh(const ServerConfig& config, std::span<const std::string> peer_ids,
                                          ConfigChange& change) {
  return plan(config, peer_ids, &change);
}

}  // namespace corvane
