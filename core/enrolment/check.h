// The soundness check of a loaded server.toml and the client files beside
// it: what the loader lets through but the tunnel server or a client would
// trip over, and what an operator should look at. Nothing is written.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/lock.h"
#include "core/common/secret.h"
#include "core/enrolment/client_config.h"
#include "core/enrolment/found_client_file.h"
#include "core/server_config/ipv4.h"
#include "core/server_config/loader.h"

namespace corvane {

enum class CheckCode : uint8_t {
  // Errors.
  DuplicateAddress,
  InvalidAddress,
  InvalidPublicKey,
  ClientKeyMismatch,
  InvalidEntry,
  InvalidMetadata,
  // Warnings.
  DuplicatePeerId,
  AddressOutsidePool,
  ServerAddress,
  NetworkOrBroadcastAddress,
  MissingKey,
  MissingClientFile,
  OrphanClientFile,
  LoosePermissions,
  PoolNearlyExhausted,
  InterruptedUpdate,
  StagedChange,
  TemporaryFile,
  Expired,
  ExpiresSoon,
  // Errors about client files that went stale and entries' keys.
  StaleServerKey,
  StaleEndpoint,
  ClientFileMismatch,
  UnreadableClientFile,
  DuplicatePublicKey,
  ServerKeyAsPeer,
  // An interrupted update in place that writers refuse to finish.
  BlockedUpdate,
  // A staged client file or deletion the last writer could not settle.
  UnsettledChange,
  // server.toml.journal: a line that does not read or breaks the chain
  // (error); server.toml changed since its last line (warning).
  JournalBroken,
  EditedOutside,
};

// "duplicate-address", ...
std::string_view check_code_name(CheckCode code);
bool is_error(CheckCode code);

struct Finding {
  CheckCode code;
  // One line, control characters of quoted values escaped.
  std::string message;
  // The entry's values as written, when the finding concerns an entry and
  // the value is a string there.
  std::optional<std::string> peer_id;
  std::optional<std::string> ip_address;
  // The file's name in the directory, when it concerns a file.
  std::optional<std::string> file;
};

// A regular file of the directory whose name ends in ".client.toml", as
// read; whose it is follows from server.toml's entries.
struct ClientFileState {
  std::string name;
  uint32_t mode = 0;  // permission bits
  FoundClientFile found;
};

struct DirectoryState {
  std::string config_name;  // server.toml as named in messages
  uint32_t config_mode = 0;
  std::vector<ClientFileState> client_files;  // by name
  // What killed runs (or one running now) left beside the files.
  Leftovers leftovers;
  // Of leftovers.in_place_records, those the next writer would refuse to
  // finish, with why.
  std::vector<std::pair<std::string, std::string>> blocked_updates;
  // Client files whose staged files a writer could not settle, with why
  // (from leftovers.unsettled).
  std::vector<std::pair<std::string, std::string>> unsettled;
  // The journal's name; why it does not verify (the first line that does
  // not, or why it cannot be read); else the sha256 its last line records,
  // when it has one.
  std::string journal_name;
  std::optional<std::string> journal_problem;
  std::optional<std::string> journal_last_sha256;
};

// Looks at server.toml's mode and the client files in its directory.
Result<DirectoryState> read_directory_state(const std::string& config_path);

struct CheckReport {
  size_t peers = 0;    // elements of the peers array
  size_t enabled = 0;  // entries with enabled = true
  // The address add-client would choose; none when the pool is exhausted.
  std::optional<Ipv4> next_address;
  // Entry by entry, then client files, permissions, the pool.
  std::vector<Finding> findings;
};

// The automatic pool counts as nearly exhausted above this share used.
inline constexpr unsigned kPoolWarnPercent = 90;

// An enabled entry whose expiry is this near is reported.
inline constexpr std::chrono::hours kExpiresSoon{7 * 24};

// Expiries are judged at `now`; without it, at the current moment.
CheckReport check_server_config(const ServerConfig& config, const DirectoryState& directory, Moment now);
CheckReport check_server_config(const ServerConfig& config, const DirectoryState& directory);

}  // namespace corvane
