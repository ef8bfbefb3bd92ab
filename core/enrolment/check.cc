/*
 * Compares a parsed server configuration with the state of its directory and reports each
 * disagreement as a finding with a code, a message and, where known, the peer, address and file.
 * read_directory_state gathers the file system side into a DirectoryState; check_server_config
 * then runs a Checker over that state and the configuration. The Checker looks at the entries one
 * by one, then at client files, permissions, leftovers, the journal and the address pool. Its
 * checks share one report, and the maps of first holders let a later entry be matched with an
 * earlier one. A code's name and whether it counts as an error come from one table.
 */
#include "core/enrolment/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "core/common/escape.h"
#include "core/common/file_util.h"
#include "core/common/os_error.h"
#include "core/enrolment/add_client.h"
#include "core/enrolment/address_pool.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/client_review.h"
#include "core/common/in_place.h"
#include "core/identity/hex.h"
#include "core/identity/key_pair.h"
#include "core/journal/journal.h"

namespace corvane {

namespace {

struct CodeInfo {
  CheckCode code;
  std::string_view name;
  bool error;
};
// Each CheckCode needs a row here, because info() dereferences the search result without testing
// for the end. The order of rows has no effect on the lookup.
constexpr CodeInfo kCodes[] = {
    {CheckCode::DuplicateAddress, "duplicate-address", true},
    {CheckCode::InvalidAddress, "invalid-address", true},
    {CheckCode::InvalidPublicKey, "invalid-public-key", true},
    {CheckCode::ClientKeyMismatch, "client-key-mismatch", true},
    {CheckCode::InvalidEntry, "invalid-entry", true},
    {CheckCode::InvalidMetadata, "invalid-metadata", true},
    {CheckCode::DuplicatePeerId, "duplicate-peer-id", false},
    {CheckCode::AddressOutsidePool, "address-outside-pool", false},
    {CheckCode::ServerAddress, "server-address", false},
    {CheckCode::NetworkOrBroadcastAddress, "network-or-broadcast-address", false},
    {CheckCode::MissingKey, "missing-key", false},
    {CheckCode::MissingClientFile, "missing-client-file", false},
    {CheckCode::OrphanClientFile, "orphan-client-file", false},
    {CheckCode::LoosePermissions, "loose-permissions", false},
    {CheckCode::PoolNearlyExhausted, "pool-nearly-exhausted", false},
    {CheckCode::InterruptedUpdate, "interrupted-update", false},
    {CheckCode::StagedChange, "staged-change", false},
    {CheckCode::TemporaryFile, "temporary-file", false},
    {CheckCode::Expired, "expired", false},
    {CheckCode::ExpiresSoon, "expires-soon", false},
    {CheckCode::StaleServerKey, "stale-server-key", true},
    {CheckCode::StaleEndpoint, "stale-endpoint", true},
    {CheckCode::ClientFileMismatch, "client-file-mismatch", true},
    {CheckCode::UnreadableClientFile, "unreadable-client-file", true},
    {CheckCode::DuplicatePublicKey, "duplicate-public-key", true},
    {CheckCode::BlockedUpdate, "blocked-update", true},
    {CheckCode::UnsettledChange, "unsettled-change", true},
    {CheckCode::ServerKeyAsPeer, "server-key-as-peer", true},
    {CheckCode::JournalBroken, "journal-broken", true},
    {CheckCode::EditedOutside, "edited-outside", false},
};

const CodeInfo& info(CheckCode code) {
  return *std::find_if(std::begin(kCodes), std::end(kCodes), [&](const CodeInfo& c) { return c.code == code; });
}

// A value from a hand-edited file, quoted in a message.
std::string in_quotes(std::string_view text) { return "'" + escaped(text, EscapeStyle::Display) + "'"; }

// One entry as the findings name it.
struct EntryView {
  size_t number;  // 1-based position in the peers array
  // Borrowed from the configuration's peers array, which must stay unchanged while a view exists;
  // the Checker's maps keep copies of views, not of records.
  const PeerRecord* record;

  const std::string* id() const { return record->peer_id.get(); }
  // "peer 'alice'", or "entry 3" for one without a peer id.
  std::string name() const {
    if (id() != nullptr) return "peer " + in_quotes(*id());
    return fmt::format("entry {}", number);
  }
  // The same at the start of a message.
  std::string who() const {
    std::string text = name();
    // name() starts with the lowercase ASCII letter of "peer" or "entry", so this subtraction
    // gives its capital. A new form of name() has to start with a lowercase letter too.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
  }
};

class Checker {
 public:
  // Both arguments are kept by reference, so they must outlive the checker.
  Checker(const ServerConfig& config, const DirectoryState& directory, Moment now)
      : config_(config), directory_(directory), now_(now), server_(server_values(config)) {
    // The server's public key must decode to at most 32 bytes: the result is dereferenced untested
    // and copied into a fixed array. check_key compares entries with these bytes.
    auto key = decode_hex(server_.public_key);
    std::copy(key->begin(), key->end(), server_key_.begin());
  }

  // Findings stand in the order the checks run. The report is moved out at the end, so a Checker
  // serves for one run.
  CheckReport run() {
    report_.peers = config_.peers.size();
    const unsigned next = next_host_number(config_.peers, config_.server_ip);
    // At 255 the pool is used up and no next address is reported. Below that the number fits the
    // last octet: with 41 as the highest host in use, the address ends in 42.
    if (next < 255) {
      Ipv4 ip = config_.server_ip;
      ip[3] = static_cast<uint8_t>(next);
      report_.next_address = ip;
    }
    // This does not end the run: the files, the journal and the pool are still checked, with
    // whatever entries config_.peers holds.
    if (config_.peers_found == Found::Mistyped)
      add({CheckCode::InvalidEntry, "peers is not an array of tables", {}, {}, {}});
    for (size_t i = 0; i < config_.peers.size(); ++i) check_entry({i + 1, &config_.peers[i]});
    check_client_files();
    check_permissions();
    check_leftovers();
    check_journal();
    check_pool(next);
    return std::move(report_);
  }

 private:
  void add(Finding finding) { report_.findings.push_back(std::move(finding)); }

  // Fills in the peer id and address only where the entry has them, so a finding about a damaged
  // entry still carries what could be read. The file is left for the caller to set.
  Finding about(const EntryView& entry, CheckCode code, std::string message) const {
    Finding f{code, std::move(message), {}, {}, {}};
    if (entry.id() != nullptr) f.peer_id = *entry.id();
    if (const std::string* ip = entry.record->ip_address.get()) f.ip_address = *ip;
    return f;
  }

  // A key the entry must hold with its type, or `code` when it does not.
  template <class T>
  bool require(const EntryView& entry, const Field<T>& field, std::string_view key, std::string_view type,
               CheckCode code) {
    // Returns true only for a field that is present with the right type. check_entry relies on
    // this before it calls a check that reads the field's value.
    if (field.found == Found::Absent) {
      add(about(entry, code, fmt::format("{} has no {}", entry.who(), key)));
      return false;
    }
    if (field.found == Found::Mistyped) {
      // The shown text comes from the configuration file, so it is escaped before it goes into a
      // message.
      const std::string shown = escaped(field.shown, EscapeStyle::Display);
      add(about(entry, code, fmt::format("{}: {} is not {} ({})", entry.who(), key, type, shown)));
      return false;
    }
    return true;
  }

  void check_entry(const EntryView& entry) {
    const PeerRecord& peer = *entry.record;
    // Something that is not a table has no fields to judge, so this one finding replaces all those
    // about missing keys.
    if (peer.form == PeerRecord::Form::NotATable) {
      add(about(entry, CheckCode::InvalidEntry, fmt::format("Entry {} of peers is not a table", entry.number)));
      return;
    }
    // A field that fails does not stop the others, so one entry can give several findings in one
    // run.
    require(entry, peer.peer_id, "peer_id", "a string", CheckCode::MissingKey);
    if (require(entry, peer.ip_address, "ip_address", "a string", CheckCode::InvalidAddress)) check_address(entry);
    if (require(entry, peer.public_key, "public_key", "a string", CheckCode::InvalidPublicKey)) check_key(entry);
    require(entry, peer.allowed_routes, "allowed_routes", "an array of strings", CheckCode::MissingKey);
    // Only an entry whose enabled is a boolean and true is counted; a missing or mistyped value
    // gives a finding instead.
    if (require(entry, peer.enabled, "enabled", "a boolean", CheckCode::MissingKey) && peer.enabled.value)
      ++report_.enabled;
    check_metadata(entry);

    if (const std::string* id = entry.id()) {
      // try_emplace keeps the first holder. If entries 2, 5 and 7 share an id, both 5 and 7 are
      // reported as repeating entry 2.
      auto [first, inserted] = first_with_id_.try_emplace(*id, entry.number);
      if (!inserted)
        add(about(entry, CheckCode::DuplicatePeerId,
                  fmt::format("Peer id {} of entry {} is already used by entry {}", in_quotes(*id), entry.number,
                              first->second)));
    }
  }

  void check_metadata(const EntryView& entry) {
    const PeerRecord& peer = *entry.record;
    const PeerMetadata& meta = peer.metadata;
    // With invalid metadata the expiry is not judged, so the entry gets this finding and neither
    // of the two about expiry.
    if (meta.problem) {
      add(about(entry, CheckCode::InvalidMetadata,
                fmt::format("{} has invalid metadata: {}", entry.who(), *meta.problem)));
      return;
    }
    // A peer that is already disabled gets no expiry finding, whatever its date.
    if (!meta.expires || !peer.enabled.present() || !peer.enabled.value) return;
    // An entry gets at most one of the two findings: Expired once the moment has passed, otherwise
    // ExpiresSoon when the time left is no more than kExpiresSoon, that limit included.
    if (meta.expires->passed(now_))
      add(about(entry, CheckCode::Expired,
                fmt::format("{} expired {} but is still enabled; run expire", entry.who(), meta.expires->text)));
    else if (meta.expires->end - now_ <= kExpiresSoon)
      add(about(entry, CheckCode::ExpiresSoon, fmt::format("{} expires {}", entry.who(), meta.expires->text)));
  }

  void check_address(const EntryView& entry) {
    const std::string& text = entry.record->ip_address.value;
    const auto ip = parse_ipv4(text);
    // Text that does not parse is left out of the map and the network tests, which need the four
    // octets.
    if (!ip) {
      add(about(entry, CheckCode::InvalidAddress,
                fmt::format("{}: ip_address {} is not an IPv4 address", entry.who(), in_quotes(text))));
      return;
    }
    // The key is the parsed address and the first holder stays in the map, so later holders are
    // all reported against that one.
    auto [first, inserted] = first_with_address_.try_emplace(*ip, entry);
    // When both entries have the same peer id, their names are equal and would not tell them
    // apart. If entries 1 and 4 are both 'bob', the message for 4 therefore says the address is
    // held by entry 1.
    if (!inserted)
      add(about(entry, CheckCode::DuplicateAddress,
                fmt::format("{}: address {} is already held by {}", entry.who(), text,
                            first->second.name() == entry.name() ? fmt::format("entry {}", first->second.number)
                                                                 : first->second.name())));

    const Ipv4& server = config_.server_ip;
    const std::string network = fmt::format("{}.{}.{}.0/24", server[0], server[1], server[2]);
    if (!in_server_network(*ip, server))
      add(about(entry, CheckCode::AddressOutsidePool,
                fmt::format("{}: address {} is outside the server's network {}", entry.who(), text, network)));
    else if (*ip == server)
      add(about(entry, CheckCode::ServerAddress,
                fmt::format("{}: address {} is the server's own address", entry.who(), text)));
    else if ((*ip)[3] == 0 || (*ip)[3] == 255)
      add(about(entry, CheckCode::NetworkOrBroadcastAddress,
                fmt::format("{}: address {} is the {} address of {}", entry.who(), text,
                            (*ip)[3] == 0 ? "network" : "broadcast", network)));
  }

  void check_key(const EntryView& entry) {
    const std::string& text = entry.record->public_key.value;
    // 64 digits make exactly 32 bytes. This test must come before the decoding, whose result is
    // dereferenced and copied into a 32-byte array.
    if (!is_hex_of_size(text, 32)) {
      add(about(entry, CheckCode::InvalidPublicKey,
                fmt::format("{}: public_key is not 64 hexadecimal digits", entry.who())));
      return;
    }
    auto bytes = decode_hex(text);
    std::array<uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!is_valid_public_key(key)) {
      add(about(entry, CheckCode::InvalidPublicKey,
                fmt::format("{}: public_key is not a valid Ed25519 public key", entry.who())));
      return;
    }
    // There is no return here: the key still goes into the map, so a second entry with the
    // server's key is reported both for that and as a duplicate.
    if (key == server_key_)
      add(about(entry, CheckCode::ServerKeyAsPeer,
                fmt::format("{}: public_key is the server's own public key", entry.who())));
    // Keys are matched as decoded bytes, not as the text in the file. Only keys that passed both
    // tests above get here.
    auto [first, inserted] = first_with_key_.try_emplace(key, entry);
    if (!inserted)
      add(about(entry, CheckCode::DuplicatePublicKey,
                fmt::format("{}: public_key is already held by {}", entry.who(),
                            first->second.name() == entry.name() ? fmt::format("entry {}", first->second.number)
                                                                 : first->second.name())));
  }

  // Works in two passes joined by `seen`. The first goes from entries to files, finds the missing
  // ones and records every enrolled id; the second goes from files to entries and needs that full
  // set to tell an orphan from a peer's file.
  void check_client_files() {
    // The views in this map and in `seen` point into directory_ and config_, which do not change
    // during the run.
    std::map<std::string_view, const ClientFileState*> files;
    for (const ClientFileState& file : directory_.client_files) files.emplace(file.name, &file);

    // Each enrolled peer id once, in entry order.
    std::map<std::string_view, bool> seen;
    for (size_t i = 0; i < config_.peers.size(); ++i) {
      const EntryView entry{i + 1, &config_.peers[i]};
      const std::string* id = entry.id();
      // An entry without a peer id has no file to look for. A repeated id is looked up once, so a
      // missing file is reported for its first entry only.
      if (id == nullptr || !seen.emplace(*id, true).second) continue;
      auto name = client_file_name(*id);
      // No file name can be made from this id, so the finding gives the reason and names no file.
      if (!name) {
        add(about(entry, CheckCode::MissingClientFile, unnamed_client_file_message(entry.who(), name.error())));
        continue;
      }
      if (files.contains(*name)) continue;
      Finding f = about(entry, CheckCode::MissingClientFile, missing_client_file_message(entry.who(), *name));
      f.file = *name;
      add(std::move(f));
    }

    for (const ClientFileState& file : directory_.client_files) {
      // The subtraction relies on each name ending in the suffix. read_directory_state lists only
      // such names; any other source of a DirectoryState must do the same.
      const std::string_view id = std::string_view(file.name).substr(0, file.name.size() - kClientFileSuffix.size());
      Finding f{CheckCode::OrphanClientFile, "", std::nullopt, std::nullopt, file.name};
      // An orphan is reported without a peer id, since no entry has that id, and its content is
      // not looked at.
      if (!seen.contains(id)) {
        f.message = fmt::format("Client file {} belongs to no entry of {}", in_quotes(file.name),
                                directory_.config_name);
        add(std::move(f));
        continue;
      }
      f.peer_id = std::string(id);
      // Passing both the found file and the id lets the answer tell this entry's own key from any
      // other outcome. Apart from an unreadable file, anything but Entry is reported as a key
      // mismatch.
      const Holding holding = held_by(file.found, config_.peers, id);
      if (holding.owner == ClientFileOwner::Unreadable) {
        f.code = CheckCode::UnreadableClientFile;
        f.message = unreadable_client_file_message(file.name, file.found.problem);
      } else if (holding.owner != ClientFileOwner::Entry) {
        f.code = CheckCode::ClientKeyMismatch;
        f.message = foreign_key_message(file.name, id);
      } else {
        // Here `f` is only a pattern: check_client_content copies its peer id and file into its
        // own findings, and the `continue` keeps `f` itself out of the report.
        if (file.found.client) check_client_content(file, std::string(id), f);
        continue;
      }
      add(std::move(f));
    }
  }

  // A client file whose key is its entry's, against what add-client would
  // write for it today.
  void check_client_content(const ClientFileState& file, const std::string& id, const Finding& about_file) {
    const ClientFileDiff diff = compare_client_file(server_, id, *file.found.client, file.found.text.view());
    // Each kind of difference becomes a finding of its own, so one file can give up to three. The
    // copy keeps the peer id and file name the caller has set.
    auto finding = [&](CheckCode code, std::string message) {
      Finding f = about_file;
      f.code = code;
      f.message = std::move(message);
      add(std::move(f));
    };
    if (diff.server_key) finding(CheckCode::StaleServerKey, stale_server_key_message(file.name));
    if (diff.endpoint)
      finding(CheckCode::StaleEndpoint,
              stale_endpoint_message(file.name, file.found.client->server_endpoint, server_.endpoint));
    if (!diff.mismatched.empty())
      finding(CheckCode::ClientFileMismatch, client_file_mismatch_message(file.name, id, diff.mismatched));
  }

  void check_permissions() {
    auto check = [&](const std::string& name, uint32_t mode) {
      // Only read and write bits of group and others count. 0640 is reported for its group read
      // bit; 0600 passes, and so does 0711, which gives others execute only.
      if ((mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) return;
      add({CheckCode::LoosePermissions,
           fmt::format("{} is readable or writable by group or others (mode {:04o}); it holds a private key",
                       in_quotes(name), mode & 07777),
           std::nullopt, std::nullopt, name});
    };
    check(directory_.config_name, directory_.config_mode);
    for (const ClientFileState& file : directory_.client_files) check(file.name, file.mode);
  }

  void check_journal() {
    const std::string& name = directory_.journal_name;
    // A journal problem hides the comparison, since its last record cannot be relied on then.
    // Otherwise the hash of the configuration text as read is compared with the last recorded one;
    // when no hash was recorded, nothing is reported.
    if (directory_.journal_problem)
      add({CheckCode::JournalBroken, escaped(*directory_.journal_problem, EscapeStyle::Display), std::nullopt,
           std::nullopt, name});
    else if (directory_.journal_last_sha256 && *directory_.journal_last_sha256 != sha256_hex(config_.raw_text.view()))
      add({CheckCode::EditedOutside,
           fmt::format("{} is not what {} last recorded: it was edited outside corvane-ctl; the next change records it",
                       in_quotes(directory_.config_name), in_quotes(name)),
           std::nullopt, std::nullopt, name});
  }

  // Left by a run that was killed (the next writer settles them) or by one
  // that is running now.
  void check_leftovers() {
    const Leftovers& left = directory_.leftovers;
    for (const std::string& name : left.in_place_records) {
      // blocked_updates pairs a record's name with the reason it cannot finish. A record found
      // there is an error, because changes are refused; one that is not found is only a warning,
      // because the next change completes it.
      const auto blocked = std::find_if(directory_.blocked_updates.begin(), directory_.blocked_updates.end(),
                                        [&](const auto& b) { return b.first == name; });
      if (blocked != directory_.blocked_updates.end())
        add({CheckCode::BlockedUpdate,
             fmt::format("{} holds an update in place that cannot finish: {}; every change is refused until then",
                         in_quotes(name), blocked->second),
             std::nullopt, std::nullopt, name});
      else
        add({CheckCode::InterruptedUpdate,
             fmt::format("{} holds an update in place that did not finish; the next change completes it",
                         in_quotes(name)),
             std::nullopt, std::nullopt, name});
    }
    // This goes through the notes whose text could be read, not the names in left.unsettled,
    // because the message is built from that text.
    for (const auto& [name, why] : directory_.unsettled)
      add({CheckCode::UnsettledChange,
           fmt::format("{} ({}); every change tries again until it is settled", escaped(why, EscapeStyle::Display),
                       in_quotes(name)),
           std::nullopt, std::nullopt, name});
    for (const std::string& name : left.staged)
      add({CheckCode::StagedChange,
           fmt::format("{} belongs to a change that did not finish; the next change settles it", in_quotes(name)),
           std::nullopt, std::nullopt, name});
    for (const std::string& name : left.temporaries)
      add({CheckCode::TemporaryFile,
           fmt::format("{} is the temporary file of a run that did not finish; the next change removes it",
                       in_quotes(name)),
           std::nullopt, std::nullopt, name});
  }

  // Automatic addresses only rise (gaps are never filled), so what is used
  // up is everything below the next host number, not the entries counted.
  void check_pool(unsigned next) {
    constexpr unsigned kFirst = kPoolFirstHost, kEnd = kPoolEndHost;
    // next is never below the first host, so the unsigned subtraction cannot wrap. One entry at
    // host 200 counts 191 addresses as used, though the other 190 are free.
    const unsigned used = next - kFirst;
    const unsigned size = kEnd - kFirst;
    // Multiplying both sides compares the shares without a rounding division. A pool exactly at
    // the limit gives no finding.
    if (used * 100 <= size * kPoolWarnPercent) return;
    const std::string pool = pool_range(config_.server_ip);
    // The percentage is rounded up. For next 235, 225 of 245 addresses are used, which is shown as
    // 92% with 20 left.
    std::string message =
        next == kEnd ? fmt::format("Address pool {} is exhausted: add-client fails until the highest address is "
                                   "freed",
                                   pool)
                     : fmt::format("Address pool {} is {}% used: {} automatic address{} left", pool,
                                   (used * 100 + size - 1) / size, kEnd - next, kEnd - next == 1 ? "" : "es");
    add({CheckCode::PoolNearlyExhausted, std::move(message), std::nullopt, std::nullopt, std::nullopt});
  }

  const ServerConfig& config_;
  const DirectoryState& directory_;
  const Moment now_;
  CheckReport report_;
  std::map<std::string, size_t> first_with_id_;
  // This map and the next keep whole views rather than numbers, so that a message can name the
  // first holder by peer id or by position.
  std::map<Ipv4, EntryView> first_with_address_;
  std::map<std::array<uint8_t, 32>, EntryView> first_with_key_;
  ServerValues server_;
  std::array<uint8_t, 32> server_key_{};
};

}  // namespace

std::string_view check_code_name(CheckCode code) { return info(code).name; }
bool is_error(CheckCode code) { return info(code).error; }

// Fails only when the configuration cannot be examined or its directory cannot be listed. Trouble
// with the journal or an update in place is stored in the state instead, so that it becomes a
// finding and the other checks still run.
Result<DirectoryState> read_directory_state(const std::string& config_path) {
  DirectoryState state;
  const size_t slash = config_path.rfind('/');
  state.config_name = slash == std::string::npos ? config_path : config_path.substr(slash + 1);
  // The directory keeps its slash, so "/srv/a.conf" gives "/srv/" and "/a.conf" gives "/". A bare
  // "a.conf" is listed through "." but gets an empty prefix, so its client files are opened by
  // bare name.
  const std::string directory = slash == std::string::npos ? "." : config_path.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? "" : directory;

  struct stat config_stat {};
  if (::stat(config_path.c_str(), &config_stat) != 0)
    return fail("Failed to read " + config_path, {os_error_text(errno)});
  state.config_mode = config_stat.st_mode & 07777;
  state.leftovers = find_leftovers(config_path, directory);
  const std::string journal = journal_path(config_path);
  state.journal_name = base_name(journal);
  // A change's journal line that waits for the next writer.
  struct stat staged_line {};
  // lstat does not follow a link, so only a regular file under that name counts as a staged line.
  // It joins the other staged names and is reported with them.
  if (const std::string staged = hidden_sibling(journal, ".staged");
      ::lstat(staged.c_str(), &staged_line) == 0 && S_ISREG(staged_line.st_mode))
    state.leftovers.staged.push_back(staged);
  // At most one of the two fields is set: the problem for an unreadable or broken journal, the
  // last hash for an intact one with lines. An empty journal sets neither.
  if (auto read = read_journal(journal); !read)
    state.journal_problem = one_line(read.error());
  else if (read->broken)
    state.journal_problem = journal_break_message(journal, *read->broken);
  else if (read->lines > 0)
    state.journal_last_sha256 = read->last_sha256;
  for (const std::string& note : state.leftovers.unsettled) {
    auto why = read_file_text(note, LinkPolicy::Refuse);
    // A note that cannot be read is skipped. Trailing newlines are cut from the others because
    // check_leftovers puts the text in the middle of a sentence.
    if (!why) continue;
    std::string text(why->view());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    state.unsettled.emplace_back(note, std::move(text));
  }
  for (const std::string& record : state.leftovers.in_place_records) {
    const std::string dir = dir_of(record);
    UniqueFd dir_fd = open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened counts as a failed check with the system's reason, so the
    // record is listed as blocked rather than as one the next change will complete.
    auto judged = dir_fd ? check_in_place_update(dir_fd.get(), dir, base_name(record))
                         : Result<void>(std::unexpected(os_error(errno)));
    if (!judged) state.blocked_updates.emplace_back(record, one_line(judged.error()));
  }

  // The handle closes the directory on every return, and it stays open for the fstatat calls
  // further down.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return fail("Failed to list the directory of " + config_path, {os_error_text(errno)});
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, since work in the loop body may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() >= kClientFileSuffix.size() && name.ends_with(kClientFileSuffix)) names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return fail("Failed to list the directory of " + config_path, {os_error_text(errno)});
  // readdir gives no fixed order; sorting keeps the findings in the same order from run to run.
  std::sort(names.begin(), names.end());

  for (std::string& name : names) {
    // A link, directory or FIFO under that name is no client file.
    struct stat st {};
    // A file that vanished after the listing is skipped as well, rather than failing the whole
    // read.
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    FoundClientFile found = read_found_client_file(prefix + name);
    // The name is moved only after the path for reading the file has been built from it.
    state.client_files.push_back({std::move(name), static_cast<uint32_t>(st.st_mode & 07777), std::move(found)});
  }
  return state;
}

// The caller supplies the moment against which expiry is judged, so the same input and moment give
// the same expiry findings.
CheckReport check_server_config(const ServerConfig& config, const DirectoryState& directory, Moment now) {
  return Checker(config, directory, now).run();
}

CheckReport check_server_config(const ServerConfig& config, const DirectoryState& directory) {
  return check_server_config(config, directory, current_moment());
}

}  // namespace corvane
