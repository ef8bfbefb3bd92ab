#include "core/common/lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/common/file_read.h"
#include "core/common/file_util.h"
#include "core/common/in_place.h"

namespace corvane {

namespace {

bool hidden_with_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > 1 + suffix.size() && name.front() == '.' && name.ends_with(suffix);
}

// ".NAME.tmp-XXXXXX" of replace_files, NAME a ".toml" file's or a QR code
// image's (a kill can leave the whole image, the payload's key in it).
bool is_temporary(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp-";
  constexpr size_t kUnique = 6;
  if (name.size() < 1 + kTmp.size() + kUnique || name.front() != '.') return false;
  const std::string_view stem = name.substr(0, name.size() - kUnique);
  if (!stem.ends_with(kTmp)) return false;
  const std::string_view target = stem.substr(0, stem.size() - kTmp.size());
  return target.ends_with(".toml") || target.ends_with(".png") || target.ends_with(".svg");
}

bool is_in_place_record(std::string_view name) {
  return hidden_with_suffix(name, kInPlaceSuffix) &&
         name.substr(0, name.size() - kInPlaceSuffix.size()).ends_with(".toml");
}

bool is_staged(std::string_view name) {
  // ".PEER.rekey.toml" is an earlier version's staged rekey; ".rekey.toml"
  // alone would be the peer id "" without its dot, and is not one.
  if (name.size() >= std::string_view("..rekey.toml").size() && name.front() == '.' && name.ends_with(".rekey.toml"))
    return true;
  for (std::string_view suffix : {std::string_view(".staged"), std::string_view(".remove")})
    if (hidden_with_suffix(name, suffix) && name.substr(0, name.size() - suffix.size()).ends_with(".toml"))
      return true;
  return false;
}

bool is_unsettled_note(std::string_view name) {
  constexpr std::string_view kSuffix = ".unsettled";
  return hidden_with_suffix(name, kSuffix) && name.substr(0, name.size() - kSuffix.size()).ends_with(".toml");
}

bool is_regular(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string in_dir(const std::string& dir, const std::string& name) { return dir == "." ? name : dir + "/" + name; }

// One scan of the directory at `dir_fd`; `staged` only for the client
// directory.
void scan(int dir_fd, const std::string& dir, bool client_dir, Leftovers& found) {
  const int fd = ::dup(dir_fd);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() != '.') continue;
    const bool temporary = is_temporary(name), record = is_in_place_record(name);
    const bool staged = client_dir && is_staged(name);
    const bool unsettled = client_dir && is_unsettled_note(name);
    if (!temporary && !record && !staged && !unsettled) continue;
    if (!is_regular(dir_fd, *entry)) continue;
    const std::string path = in_dir(dir, entry->d_name);
    if (temporary) found.temporaries.push_back(path);
    if (record) found.in_place_records.push_back(path);
    if (staged) found.staged.push_back(path);
    if (unsettled) found.unsettled.push_back(path);
  }
  ::closedir(listing);
}

struct Dirs {
  std::string config_dir;
  UniqueFd config_fd;
  UniqueFd client_fd;  // empty when it is the configuration's directory
};

Result<Dirs> open_dirs(const std::string& config_path, const std::string& client_dir) {
  Dirs dirs;
  dirs.config_dir = dir_of(resolve_links(config_path));
  dirs.config_fd = open_at(AT_FDCWD, dirs.config_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dirs.config_fd) return std::unexpected(os_error(errno));
  UniqueFd client = open_at(AT_FDCWD, client_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!client) return dirs;
  struct stat a, b;
  if (::fstat(dirs.config_fd.get(), &a) == 0 && ::fstat(client.get(), &b) == 0 &&
      (a.st_dev != b.st_dev || a.st_ino != b.st_ino))
    dirs.client_fd = std::move(client);
  return dirs;
}

Leftovers scan_dirs(const Dirs& dirs, const std::string& client_dir) {
  Leftovers found;
  if (!dirs.client_fd) {
    scan(dirs.config_fd.get(), dirs.config_dir, true, found);
  } else {
    scan(dirs.config_fd.get(), dirs.config_dir, false, found);
    scan(dirs.client_fd.get(), client_dir, true, found);
  }
  // In name order, whatever order the directory lists them in.
  for (auto* names : {&found.in_place_records, &found.temporaries, &found.staged, &found.unsettled})
    std::sort(names->begin(), names->end());
  return found;
}

}  // namespace

Leftovers find_leftovers(const std::string& config_path, const std::string& client_dir) {
  auto dirs = open_dirs(config_path, client_dir);
  if (!dirs) return {};
  return scan_dirs(*dirs, client_dir);
}

Result<DirectoryLock> DirectoryLock::acquire(const std::string& path, const std::string& client_dir) {
  auto dirs = open_dirs(path, client_dir);
  if (!dirs) return std::unexpected(dirs.error());
  while (::flock(dirs->config_fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_error(errno));

  Leftovers left = scan_dirs(*dirs, client_dir);
  // Interrupted updates in place first, so every file is whole again before
  // anyone reads it for a new change.
  for (const std::string& record : left.in_place_records) {
    const std::string dir = dir_of(record);
    UniqueFd dir_fd = open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir_fd) return std::unexpected(os_error(errno));
    if (auto finished = finish_in_place_update(dir_fd.get(), dir, base_name(record)); !finished)
      return std::unexpected(finished.error());
  }
  // Every writer holds the lock: a temporary still there was left by a run
  // that was killed, and nothing else would remove it.
  for (const std::string& tmp : left.temporaries) ::unlink(tmp.c_str());
  return DirectoryLock(std::move(dirs->config_fd), std::move(left.staged), std::move(left.unsettled));
}

}  // namespace corvane
