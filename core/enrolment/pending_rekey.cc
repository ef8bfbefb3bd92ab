/*
 * Finds staged client files in the current directory and finishes or discards each one. The name
 * gives the peer id, the file's seed gives a public key, and that key is looked for among the
 * entries passed in. A match renames the file to the client file's name; any other outcome deletes
 * it. The caller must pass entries read after it took the lock, since they alone decide between
 * the two.
 */
#include "core/enrolment/pending_rekey.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "core/common/escape.h"
#include "core/common/files.h"
#include "core/enrolment/client_file.h"
#include "core/enrolment/peer_selection.h"

namespace corvane {

namespace {

// Building a name and taking it apart both use these two constants: ".alice.rekey.toml" has 17
// characters, and without the prefix (1) and suffix (11) the 5 of "alice" remain.
constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".rekey.toml";

// The names of the staged files in the current directory.
std::vector<std::string> staged_names() {
  // Names are gathered before any file is renamed or deleted, so the directory does not change
  // while it is being read.
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // The length must exceed 12, which leaves at least one character for the id; "..rekey.toml" is
    // exactly 12 and is passed over.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
      continue;
    // Only a regular file can be one; anything else there is not ours.
    struct stat st;
    // lstat does not follow links, so a symbolic link with a matching name is left alone.
    if (::lstat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  return names;
}

// Whether an entry of `peer_id` holds the public key of the staged file.
bool reached_server_config(std::span<const PeerRecord> peers, std::string_view peer_id, const std::string& staged) {
  auto client = read_client_file(staged);
  // The id inside the file must agree with the one in its name; a file that cannot be read also
  // counts as not having reached the configuration.
  if (!client || client->peer_id != peer_id) return false;
  auto key = client_public_key(*client);
  if (!key) return false;
  // Several entries may share the id, so the search goes on past one whose key differs.
  for (const PeerRecord& peer : peers) {
    const std::string* id = peer.peer_id.get();
    if (id && *id == peer_id && has_public_key(peer, *key)) return true;
  }
  return false;
}

}  // namespace

std::string pending_rekey_name(std::string_view peer_id) {
  return std::string(kPrefix) + std::string(peer_id) + std::string(kSuffix);
}

// Stops at the first rename or removal that fails and returns that error; names not yet handled
// stay for a later call.
Result<void> settle_pending_rekeys(std::span<const PeerRecord> peers) {
  for (const std::string& staged : staged_names()) {
    const std::string_view peer_id =
        std::string_view(staged).substr(kPrefix.size(), staged.size() - kPrefix.size() - kSuffix.size());
    auto client_path = client_file_name(peer_id);
    if (client_path && reached_server_config(peers, peer_id, staged)) {
      if (auto moved = rename_file(staged, *client_path); !moved)
        return std::unexpected(Error::wrap(
            "Failed to complete the interrupted rekey of peer '" + escaped(peer_id, EscapeStyle::Display) + "'",
            moved.error()));
    } else if (auto removed = remove_file(staged); !removed) {
      return std::unexpected(Error::wrap("Failed to remove " + escaped(staged, EscapeStyle::Display), removed.error()));
    }
  }
  return {};
}

}  // namespace corvane
