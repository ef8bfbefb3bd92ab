/*
 * Gathers a server's configuration files into one encrypted archive, and names and prunes such
 * archives. make_backup holds the lock from lock_and_load while it collects server.toml, the
 * journal and the client files, checks their total size, and encrypts the tar. A journal or client
 * file that cannot be included becomes a warning, while a config that does not load or too much
 * content fails the whole call. backup_file_name and backup_name_key must agree on the name's
 * shape, since prune_backups deletes just what the latter recognises.
 */
#include "core/backup/backup.h"

#include <dirent.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "core/backup/age_file.h"
#include "core/backup/tar.h"
#include "core/common/escape.h"
#include "core/common/file_read.h"
#include "core/common/os_error.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/client_review.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/found_client_file.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/journal/journal.h"

namespace corvane {

namespace {

constexpr std::string_view kBackupPrefix = "corvane-backup-";

std::string who(std::string_view peer_id) { return "Peer '" + escaped(peer_id, EscapeStyle::Display) + "'"; }

int64_t mtime_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

std::string utc(Moment at, const char* layout) {
  return fmt::format(fmt::runtime(layout), fmt::gmtime(std::chrono::system_clock::to_time_t(at)));
}

// read_mantra_stanza in restore.cc reads these arguments by the key before '=', so keys and number
// format must match it. The body is empty.
AgeStanza mantra_stanza(const KdfParams& kdf, const std::string& root, Moment made) {
  return {{std::string(kMantraStanza), "kdf=" + kdf.algorithm, fmt::format("v={}", kdf.version),
           fmt::format("m={}", kdf.m_cost), fmt::format("t={}", kdf.t_cost), fmt::format("p={}", kdf.p_cost),
           "salt=" + kdf.salt_hex, "root=" + root, "made=" + utc(made, "{:%Y-%m-%dT%H:%M:%SZ}")},
          {}};
}

// The client files of the entries, each peer id once, in entry order;
// what cannot be included is said in `warnings`.
std::vector<TarMember> client_members(const ServerConfig& config, std::vector<std::string>& warnings) {
  std::vector<TarMember> members;
  std::set<std::string_view> seen;
  for (const PeerRecord& peer : config.peers) {
    const std::string* id = peer.peer_id.get();
    // An entry without an id has no client file name. A repeated id is skipped because restore
    // refuses a member that is there twice.
    if (id == nullptr || !seen.insert(*id).second) continue;
    auto name = client_file_name(*id);
    if (!name) {
      warnings.push_back(unnamed_client_file_message(who(*id), name.error()));
      continue;
    }
    FoundClientFile found = find_client_file(*name, config.peers, *id);
    // The order matters: whatever is not a regular file counts as missing, even if its owner was
    // found, and a file is packed only when none of the three tests applies.
    if (found.owner == ClientFileOwner::Absent || !found.regular)
      warnings.push_back(missing_client_file_message(who(*id), *name));
    else if (found.owner == ClientFileOwner::Unreadable)
      warnings.push_back(unreadable_client_file_message(*name, found.problem));
    else if (found.owner == ClientFileOwner::Another)
      warnings.push_back(foreign_key_message(*name, *id) + "; left out");
    else
      members.push_back({*name, std::move(found.text), mtime_of(*name)});
  }
  return members;
}

std::string largest_member(const std::vector<TarMember>& members) {
  // Needs at least one member, since the result is dereferenced; make_backup has put server.toml
  // in by then.
  const auto largest = std::max_element(members.begin(), members.end(), [](const TarMember& a, const TarMember& b) {
    return a.content.size() < b.content.size();
  });
  return escaped(largest->name, EscapeStyle::Display);
}

}  // namespace

Result<Backup> make_backup(const std::string& config_path, std::span<const AgeRecipient> extra, Moment now) {
  auto locked = lock_and_load(config_path);
  if (!locked) return std::unexpected(locked.error());
  const ServerConfig& config = locked->config;

  Backup backup;
  backup.root_identity = to_hex(key_pair_from_seed(config.identity_seed).public_key);
  std::vector<TarMember> members;
  members.push_back({"server.toml", config.raw_text, mtime_of(config_path)});
  const std::string journal = journal_path(config_path);
  // The journal is optional: if none exists nothing is said, and one that exists but cannot be
  // read is left out with a warning.
  if (auto text = read_file_text(journal, LinkPolicy::Refuse); text)
    members.push_back({"server.toml.journal", std::move(*text), mtime_of(journal)});
  else if (::access(journal.c_str(), F_OK) == 0)
    backup.warnings.push_back(fmt::format("Failed to read {}: {}; left out", escaped(journal, EscapeStyle::Display),
                                          one_line(text.error())));
  std::vector<TarMember> clients = client_members(config, backup.warnings);
  backup.clients = clients.size();
  for (TarMember& m : clients) members.push_back(std::move(m));

  // An archive restore would refuse is no backup.
  size_t contents = 0;
  for (const TarMember& m : members) contents += m.content.size();
  // The limit is 64 << 20 = 67108864 bytes: exactly that many pass, one more fails. Names and tar
  // headers are not counted.
  if (contents > kMaxBackupContents)
    return fail(fmt::format("The files to back up hold {} bytes, more than restore accepts ({} MiB); {} is the largest",
                            contents, kMaxBackupContents >> 20, largest_member(members)));

  std::vector<AgeRecipient> recipients{recipient_of(backup_identity(config.identity_seed))};
  recipients.insert(recipients.end(), extra.begin(), extra.end());
  for (const AgeRecipient& r : recipients) backup.recipients.push_back(recipient_text(r));
  std::vector<AgeStanza> stanzas;
  // Without the stanza the archive is still made, but then it takes an identity to open it:
  // identities_for in restore.cc refuses a mantra.
  if (auto kdf = read_kdf_section(config.kdf); kdf)
    stanzas.push_back(mantra_stanza(*kdf, backup.root_identity, now));
  else
    backup.warnings.push_back("server.toml has no valid [kdf] section, so the mantra alone cannot open this backup: " +
                              one_line(kdf.error()));
  backup.archive = age_encrypt(write_tar(members).view(), recipients, stanzas);
  return backup;
}

Result<std::string> backup_recipient(const std::string& config_path) {
  auto config = load_server_config(config_path);
  if (!config) return std::unexpected(config.error());
  return recipient_text(recipient_of(backup_identity(config->identity_seed)));
}

std::string backup_file_name(Moment made, int n) {
  // The stamp has a fixed width of 16 characters with the largest unit first, so names sort by
  // time as plain text.
  const std::string stamp = utc(made, "{:%Y%m%dT%H%M%SZ}");
  return n <= 1 ? fmt::format("{}{}.age", kBackupPrefix, stamp) : fmt::format("{}{}-{}.age", kBackupPrefix, stamp, n);
}

namespace {

// The time and number of a backup's name, for ordering; none for any other.
std::optional<std::pair<std::string, long>> backup_name_key(std::string_view name) {
  if (!name.starts_with(kBackupPrefix) || !name.ends_with(".age")) return std::nullopt;
  // Cannot underflow: the prefix holds no '.', so it and ".age" cannot overlap and the name has at
  // least 15 + 4 characters.
  std::string_view rest = name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - 4);
  if (rest.size() < 16) return std::nullopt;
  const std::string_view stamp = rest.substr(0, 16);
  for (size_t i = 0; i < 16; ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != 'T' : i == 15 ? stamp[i] != 'Z' : !digit) return std::nullopt;
  }
  rest.remove_prefix(16);
  long n = 1;
  if (!rest.empty()) {
    // What follows the stamp is '-' and one to six digits without a leading zero, so n stays at or
    // below 999999 and cannot overflow.
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '0' || rest.size() > 7) return std::nullopt;
    n = 0;
    for (const char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // backup_file_name writes no number for 1, so "-1" is not one of its names.
    if (n < 2) return std::nullopt;
  }
  return std::pair(std::string(stamp), n);
}

}  // namespace

Pruned prune_backups(const std::string& dir, size_t keep) {
  Pruned pruned;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) {
    pruned.warnings.push_back(fmt::format("Failed to list {} to delete old backups: {}",
                                          escaped(dir, EscapeStyle::Display), os_error_text(errno)));
    return pruned;
  }
  std::vector<std::pair<std::pair<std::string, long>, std::string>> found;
  // The names are collected first, so nothing is deleted while the directory is being read.
  while (const dirent* entry = ::readdir(listing.get()))
    if (auto key = backup_name_key(entry->d_name)) found.emplace_back(*key, entry->d_name);
  // Newest first: by stamp, then by number as a number, so that "-10" comes before "-9", which
  // text order would reverse.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < found.size(); ++i) {
    const std::string path = dir + "/" + found[i].second;
    struct stat st {};
    // lstat examines the entry itself, so a symbolic link with a matching name is left alone, as
    // is a directory.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0)
      pruned.deleted.push_back(path);
    else
      pruned.warnings.push_back(
          fmt::format("Failed to delete {}: {}", escaped(path, EscapeStyle::Display), os_error_text(errno)));
  }
  return pruned;
}

}  // namespace corvane
