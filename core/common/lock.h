// The advisory lock every writer of a configuration directory holds, and
// the sweep of what killed runs left behind.
#pragma once

#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/unique_fd.h"

namespace corvane {

// What runs of this program leave beside the files they change, found by
// name (only names of the program's own making, only regular files).
struct Leftovers {
  // ".NAME.in-place": an update in place that did not finish.
  std::vector<std::string> in_place_records;
  // ".NAME.tmp-XXXXXX": the temporary of an atomic replacement.
  std::vector<std::string> temporaries;
  // ".NAME.staged" and ".NAME.remove" (and an earlier version's
  // ".PEER.rekey.toml"): a change's client files, in the client directory.
  std::vector<std::string> staged;
  // ".NAME.unsettled": why the staged files of NAME could not be settled
  // the last time a writer tried, in the client directory.
  std::vector<std::string> unsettled;
};

// What lies in the directory of `config_path` (after links) and in
// `client_dir`, each path given as it can be opened from here. Takes no lock.
Leftovers find_leftovers(const std::string& config_path, const std::string& client_dir);

// An exclusive advisory lock on the directory that holds `path` (after
// following links), held until destruction. Locking the directory rather
// than the file survives the rename of an atomic replacement and leaves no
// lock file behind; a process that dies drops it with its descriptors.
// Every writer of the directory's files and of the client files beside the
// path holds it, so once it is taken, what a run left there belongs to a
// killed run: in-place updates are completed (or, when their file was
// changed since, the lock is refused), temporaries are removed, and staged
// client files are listed for the writer to settle.
class DirectoryLock {
 public:
  static Result<DirectoryLock> acquire(const std::string& path, const std::string& client_dir = ".");
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) = delete;

  // Staged client files and notes of unsettled ones found in the client
  // directory, as paths.
  const std::vector<std::string>& staged() const { return staged_; }
  const std::vector<std::string>& unsettled() const { return unsettled_; }

 private:
  DirectoryLock(UniqueFd fd, std::vector<std::string> staged, std::vector<std::string> unsettled)
      : fd_(std::move(fd)), staged_(std::move(staged)), unsettled_(std::move(unsettled)) {}
  UniqueFd fd_;
  std::vector<std::string> staged_;
  std::vector<std::string> unsettled_;
};

}  // namespace corvane
