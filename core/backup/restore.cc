/*
 * Opens a backup archive and writes its contents into an unconfigured directory, in two separate
 * steps. open_backup picks the identities, unwraps the file key, decrypts, reads the tar and
 * checks names and then contents, stopping at the first error. restore_backup takes the resulting
 * OpenedBackup, checks the directory under a lock and writes through one ConfigChange. The mantra
 * stanza is read before anything is decrypted, so its costs are checked before a key is derived
 * with them.
 */
#include "core/backup/restore.h"

#include <dirent.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>
#include <set>

#include "core/backup/age_file.h"
#include "core/backup/backup.h"
#include "core/common/escape.h"
#include "core/common/file_util.h"
#include "core/common/os_error.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/config_change.h"
#include "core/enrolment/found_client_file.h"
#include "core/identity/derive.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/server_config/kdf_section.h"
#include "core/server_config/loader.h"

namespace corvane {

namespace {

constexpr size_t kMaxContents = kMaxBackupContents;
// Upper limits for the costs a stanza may ask for; they are compared before derive_seed is called.
constexpr uint32_t kMaxTCost = 64, kMaxPCost = 255;
constexpr std::string_view kConfigName = "server.toml";
constexpr std::string_view kJournalName = "server.toml.journal";

std::string shown(std::string_view name) { return escaped(name, EscapeStyle::Display); }

// The mantra stanza's values, checked before anything is derived under them.
Result<MantraStanza> read_mantra_stanza(const AgeStanza& stanza) {
  std::map<std::string_view, std::string_view> values;
  // Argument 0 is the stanza's name. The views in `values` point into stanza.args, and a key given
  // twice keeps its last value.
  for (size_t i = 1; i < stanza.args.size(); ++i) {
    const std::string_view arg = stanza.args[i];
    const size_t equals = arg.find('=');
    if (equals == std::string_view::npos) return fail("Not a backup", {"a malformed key-derivation stanza"});
    values[arg.substr(0, equals)] = arg.substr(equals + 1);
  }
  // The whole text must be a number that fits 32 bits: "3x", "-1" and "4294967296" are refused. A
  // missing key reads as empty text and is refused too.
  auto number = [&](std::string_view key) -> std::optional<uint32_t> {
    const std::string_view text = values[key];
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
  };
  MantraStanza out;
  const auto version = number("v"), m = number("m"), t = number("t"), p = number("p");
  // The version must equal the one KdfParams starts with, since `out` has not been changed yet at
  // this point.
  if (!version || !m || !t || !p || values["kdf"] != "argon2id" || *version != out.kdf.version)
    return fail("Not a backup", {"a malformed key-derivation stanza"});
  out.kdf.m_cost = *m;
  out.kdf.t_cost = *t;
  out.kdf.p_cost = *p;
  out.kdf.salt_hex = std::string(values["salt"]);
  out.root_identity = std::string(values["root"]);
  out.made = std::string(values["made"]);
  // A tampered archive must not make the restorer derive for hours.
  if (*m > kMaxKdfMemoryKib || *t > kMaxTCost || *p > kMaxPCost)
    return fail(fmt::format("Refusing to derive under the backup's parameters (m_cost {} KiB, t_cost {}, p_cost {}): "
                            "above the limits of {} KiB, {} and {}",
                            *m, *t, *p, kMaxKdfMemoryKib, kMaxTCost, kMaxPCost));
  if (const char* error = cost_error(out.kdf)) return fail("Not a backup", {error});
  if (!is_hex_of_size(out.kdf.salt_hex, 32) || !is_hex_of_size(out.root_identity, 32))
    return fail("Not a backup", {"a malformed key-derivation stanza"});
  return out;
}

// Gives the first matching stanza or null. The pointer leads into `header`, which must outlive it.
const AgeStanza* mantra_stanza_of(const AgeHeader& header) {
  for (const AgeStanza& stanza : header.stanzas)
    if (stanza.args.front() == kMantraStanza) return &stanza;
  return nullptr;
}

struct Opening {
  std::vector<Key32> identities;
  std::optional<Seed> seed;  // derived from the mantra
  std::optional<MantraStanza> stanza;
};

// Chooses the keys to try. A stanza is read even when identities are given, so a malformed one
// fails either way; without a mantra the seed stays unset.
Result<Opening> identities_for(const AgeHeader& header, const BackupKey& key) {
  Opening opening;
  if (const AgeStanza* stanza = mantra_stanza_of(header)) {
    auto read = read_mantra_stanza(*stanza);
    if (!read) return std::unexpected(read.error());
    opening.stanza = std::move(*read);
  }
  if (!key.mantra) {
    opening.identities = key.identities;
    return opening;
  }
  if (!opening.stanza)
    return fail("This backup carries no key-derivation parameters, so the mantra cannot open it; use -i IDENTITY_FILE");
  auto seed = derive_seed(key.mantra->view(), opening.stanza->kdf);
  if (!seed) return std::unexpected(Error::wrap("Identity key derivation failed", seed.error()));
  // The identity is derived before the seed is moved away. It comes from the same function
  // make_backup uses, so the right mantra gives the key the archive was encrypted to.
  opening.identities.push_back(backup_identity(*seed));
  opening.seed = std::move(*seed);
  return opening;
}

// A member's name as a backup may hold it: "./" once allowed in front.
Result<std::string> member_name(const TarMember& member) {
  std::string_view name = member.name;
  if (name.starts_with("./")) name.remove_prefix(2);
  const auto refuse = [&](std::string_view why) {
    return fail(fmt::format("Refusing the member {}: {}", shown(member.name), why));
  };
  if (name == kConfigName || name == kJournalName) return std::string(name);
  if (!name.ends_with(kClientFileSuffix) || name.size() == kClientFileSuffix.size())
    return refuse("a backup holds only server.toml, server.toml.journal and client configs");
  const std::string_view id = name.substr(0, name.size() - kClientFileSuffix.size());
  // The id cut from the name must give the same name again, so a spelling client_file_name would
  // not produce is refused.
  auto expected = client_file_name(id);
  if (!expected || *expected != name) return refuse("no client config add-client could have written has that name");
  return std::string(name);
}

// Takes the members by value and moves their contents out, sorted into server, journal and
// clients.
Result<OpenedBackup> sort_members(std::vector<TarMember> members) {
  OpenedBackup opened;
  std::set<std::string> seen;
  bool has_server = false;
  for (TarMember& member : members) {
    auto name = member_name(member);
    if (!name) return std::unexpected(name.error());
    // Names are compared after "./" is removed, so "server.toml" and "./server.toml" count as the
    // same member.
    if (!seen.insert(*name).second) return fail(fmt::format("Refusing the member {}: it is there twice", shown(*name)));
    // Later steps use the name without "./", among them the one that writes the client files.
    member.name = *name;
    if (*name == kConfigName) {
      opened.server = std::move(member);
      has_server = true;
    } else if (*name == kJournalName) {
      opened.journal = std::move(member);
    } else {
      opened.clients.push_back(std::move(member));
    }
  }
  if (!has_server) return fail("Not a backup", {"it holds no server.toml"});
  return opened;
}

// Stands in when the stanza gives no time: the newest modification time of server.toml and the
// client files, with the journal left aside.
std::string made_from_members(const OpenedBackup& opened) {
  int64_t newest = opened.server.mtime;
  for (const TarMember& m : opened.clients) newest = std::max(newest, m.mtime);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(newest)));
}

// server.toml loads and is the mantra's; every client file is its entry's.
// Its root identity.
Result<std::string> check_contents(const OpenedBackup& opened, const std::optional<Seed>& seed) {
  auto config = parse_server_config(opened.server.content);
  if (!config) return std::unexpected(Error::wrap("The server.toml in this backup does not load", config.error()));
  // The seed is there only when a mantra was given; with an identity file this comparison is
  // skipped.
  if (seed && !constant_time_equal(seed->data(), config->identity_seed.data(), Seed::size()))
    return fail("The server.toml in this backup does not hold the identity key the mantra gives");
  for (const TarMember& client : opened.clients) {
    // member_name has made sure of the suffix, so the subtraction cannot underflow.
    const std::string_view id = std::string_view(client.name).substr(0, client.name.size() - kClientFileSuffix.size());
    const FoundClientFile found = found_client_text(client.name, client.content);
    const Holding holding = held_by(found, config->peers, id);
    // Tested apart from the other owners because here found.problem tells the reason.
    if (holding.owner == ClientFileOwner::Unreadable)
      return std::unexpected(Error::wrap(fmt::format("Refusing the member {}", shown(client.name)), found.problem));
    if (holding.owner != ClientFileOwner::Entry)
      return fail(fmt::format("Refusing the member {}: it does not hold the key of an entry '{}' in its server.toml",
                              shown(client.name), shown(id)));
  }
  // Computed from the server.toml just checked, not taken from the stanza.
  return to_hex(key_pair_from_seed(config->identity_seed).public_key);
}

}  // namespace

Result<OpenedBackup> open_backup(std::string_view archive, const BackupKey& key) {
  auto header = parse_age_header(archive);
  if (!header) return fail("This is not a backup", {one_line(header.error())});
  auto opening = identities_for(*header, key);
  if (!opening) return std::unexpected(opening.error());
  auto file_key = unwrap_file_key(archive, *header, opening->identities);
  if (!file_key) return std::unexpected(file_key.error());
  // Failure to unwrap is an error above; an empty result means that none of the identities fits.
  if (!*file_key) {
    // The stanza can be dereferenced here, as identities_for fails when there is a mantra but no
    // stanza.
    if (key.mantra)
      return fail(fmt::format("The mantra does not open this backup: it was made for root identity {}",
                              opening->stanza->root_identity));
    return fail(fmt::format("No identity in {} opens this backup", shown(key.identity_file)));
  }
  // The tar adds a header block a member and its end.
  auto plain = decrypt_payload(archive, *header, **file_key, kMaxContents + (size_t{16} << 20));
  if (!plain) return std::unexpected(plain.error());
  auto members = read_tar(plain->view(), kMaxContents);
  if (!members) return std::unexpected(members.error());
  auto opened = sort_members(std::move(*members));
  if (!opened) return std::unexpected(opened.error());
  auto root = check_contents(*opened, opening->seed);
  if (!root) return std::unexpected(root.error());
  opened->root_identity = std::move(*root);
  // The stanza's time wins if it is not empty.
  opened->made = opening->stanza && !opening->stanza->made.empty() ? opening->stanza->made : made_from_members(*opened);
  return opened;
}

namespace {

// The directory must hold no configuration to be overwritten.
Result<void> refuse_configured(const std::string& config_path, bool config_exists) {
  if (config_exists)
    return fail(fmt::format("Refusing to restore into a directory that holds {}; restore into an empty one",
                            config_path));
  // Lists the working directory, as client files are written under their bare names.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return fail("Failed to list the directory to restore into", {os_error_text(errno)});
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // A file named with the suffix alone has no id and does not count as a client file.
    if (name.size() > kClientFileSuffix.size() && name.ends_with(kClientFileSuffix))
      return fail(fmt::format("Refusing to restore into a directory that holds {}; restore into an empty one",
                              shown(name)));
  }
  return {};
}

}  // namespace

Result<void> restore_backup(const std::string& config_path, const OpenedBackup& backup) {
  // `locked` lives to the end of the function, so the directory is checked and written under one
  // lock.
  auto locked = lock_for_restore(config_path);
  if (!locked) return std::unexpected(locked.error());
  if (auto ok = refuse_configured(config_path, locked->config_exists); !ok) return ok;
  JournalState journal = locked->journal;
  if (backup.journal) {
    // The restored journal goes on; one already here would be lost.
    if (journal.has_lines)
      return fail(fmt::format("Refusing to restore into a directory that holds {}; restore into an empty one",
                              shown(base_name(journal.path))));
    // Has to come before the ConfigChange, which is built from this journal state.
    continue_journal(journal, std::string(backup.journal->content.view()));
    // A server.toml edited by hand after its last recorded change is noted
    // as such before the restore.
    journal.found = sha256_hex(backup.server.content.view());
  }
  ConfigChange change(config_path, journal);
  for (const TarMember& client : backup.clients) change.write_client_file(client.name, client.content);
  JournalChange restored = journal_change("restore");
  restored["root_identity"] = backup.root_identity;
  restored["clients"] = backup.clients.size();
  // The change is recorded before commit, which gets the text of server.toml and whose result is
  // the caller's answer.
  change.record(std::move(restored));
  return change.commit(backup.server.content.view());
}

}  // namespace corvane
