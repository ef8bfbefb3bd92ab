// Whose a client file is: absent, unreadable, another entry's or its
// entry's, with the file as read. Every writer and check ask this one
// question before they keep, move, replace or delete a client file.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/enrolment/client_config.h"
#include "core/server_config/server_document.h"

namespace corvane {

enum class ClientFileOwner {
  Absent,      // nothing at the path
  Unreadable,  // something there that does not read as a client file
  Another,     // a client file whose key its entry does not hold
  Entry,       // a client file whose key its entry holds
};

struct FoundClientFile {
  ClientFileOwner owner = ClientFileOwner::Absent;
  bool regular = false;  // a regular file, not a link, directory or FIFO
  Error problem;         // why it is unreadable
  SecretString text;     // the file as read
  std::optional<ClientConfig> client;
  std::string public_key;              // of its identity_key, lowercase hexadecimal
  const PeerRecord* holder = nullptr;  // the entry holding that key, if any
};

// Reads the client file at `path` without holding it against any entry: a
// file that reads counts as another entry's until `held_by` says.
FoundClientFile read_found_client_file(const std::string& path);

// The same for `text`, read elsewhere (from an archive) under the name
// `path`: a regular file as far as this can tell.
FoundClientFile found_client_text(const std::string& path, SecretString text);

// Whose a file that read is among `peers`: its entry's when an entry
// `is_its_entry` accepts holds its key; the holder is then that entry, else
// the first other entry holding the key. Absent and unreadable stay so.
struct Holding {
  ClientFileOwner owner;
  const PeerRecord* holder;
};
Holding held_by(const FoundClientFile& file, std::span<const PeerRecord> peers,
                const std::function<bool(const PeerRecord&)>& is_its_entry);
// The same where its entry is any entry of `peer_id`.
Holding held_by(const FoundClientFile& file, std::span<const PeerRecord> peers, std::string_view peer_id);

// The client file at `path`, whose entry is `entry`.
FoundClientFile find_client_file(const std::string& path, std::span<const PeerRecord> peers, const PeerRecord& entry);

// The client file at `path`, whose entry is any entry of `peer_id`.
FoundClientFile find_client_file(const std::string& path, std::span<const PeerRecord> peers,
                                 std::string_view peer_id);

// Refuses ("Refusing to overwrite {path}: it holds the key of peer '{}'
// (IP {})") when the client file at `path` holds the key of an entry other
// than `entry`: no change may destroy another entry's private key.
Result<void> refuse_another_entrys_file(const std::string& path, std::span<const PeerRecord> peers,
                                        const PeerRecord& entry);

}  // namespace corvane
