#include "core/common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/common/os_error.h"
#include "core/common/secret.h"
#include "core/common/text.h"
#include "core/common/write_all.h"

namespace corvane {

namespace {

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A sibling of `path` named "." + its last component + `suffix`.
std::string hidden_sibling(const std::string& path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + std::string(suffix);
}

int open_retrying(int at, const char* path, int flags) {
  int fd;
  do fd = ::openat(at, path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// What a file that is neither regular nor a directory is, for refusals.
const char* non_regular_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return nullptr;
  }
}

Error not_regular(const char* kind) { return Error(std::string("it is ") + kind + ", not a regular file"); }

// Appends everything left to read from `fd`; the error is errno.
int read_rest(int fd, SecretString& text) {
  char buf[16384];
  size_t used = 0;
  int err = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    used = std::max(used, static_cast<size_t>(n));
    text.append(std::string_view(buf, static_cast<size_t>(n)));
  }
  // The buffer held file text, which may be a private key.
  secure_wipe(buf, used);
  return err;
}

Result<SecretString> read_open_file(int fd) {
  SecretString text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  const int err = read_rest(fd, text);
  ::close(fd);
  if (err != 0) return std::unexpected(os_error(err));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<SecretString> read_file_text(const std::string& path, LinkPolicy links) {
  // Looked at before it is opened, so a device is never opened at all; the
  // descriptor is checked again below, which closes the race.
  struct stat st;
  const int found = links == LinkPolicy::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (found == 0)
    if (const char* kind = non_regular_kind(st.st_mode)) return std::unexpected(not_regular(kind));
  // Non-blocking, so a FIFO swapped in meanwhile cannot hold the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
  int fd = open_retrying(AT_FDCWD, path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && links == LinkPolicy::Refuse) return std::unexpected(not_regular("a symbolic link"));
    return std::unexpected(os_error(errno));
  }
  if (::fstat(fd, &st) == 0)
    if (const char* kind = non_regular_kind(st.st_mode)) {
      ::close(fd);
      return std::unexpected(not_regular(kind));
    }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return read_open_file(fd);
}

Result<SecretString> read_stream_text(const std::string& path) {
  int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  return read_open_file(fd);
}

std::string resolve_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(static_cast<size_t>(n));
    if (!target.empty() && target.front() != '/' && current.find('/') != std::string::npos)
      target = dir_of(current) + "/" + target;
    current = target;
  }
  return current;
}

Result<void> replace_file(const std::string& path, std::string_view content, ModePolicy policy) {
  const FileReplacement one{path, content, policy};
  return replace_files({&one, 1});
}

namespace {

constexpr std::string_view kInPlaceSuffix = ".in-place";

// The names of a file's extended attributes: POSIX ACLs, SELinux labels and
// user attributes alike. A file system without them has none.
Result<std::vector<std::string>> xattr_names(const std::string& path, int fd) {
  std::vector<char> buf;
  while (true) {
    ssize_t n = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path.c_str(), nullptr, 0);
    if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) return std::vector<std::string>{};
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::vector<std::string>{};
    buf.resize(static_cast<size_t>(n) + 1);
    n = fd >= 0 ? ::flistxattr(fd, buf.data(), buf.size()) : ::llistxattr(path.c_str(), buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (n < 0) return std::unexpected(os_error(errno));
    std::vector<std::string> names;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      std::string name(buf.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }
}

// Gives the temporary at `fd` exactly the extended attributes of `from`, so
// a read ACL for the server's own user or a security label survives the
// replacement. Set after the mode: an access ACL carries the mode's bits.
Result<void> copy_xattrs(const std::string& from, int fd, const std::string& shown) {
  auto carried_over = [&](const std::string& name, int err) {
    return std::unexpected(Error("Failed to carry over the extended attribute " + name + " of " + shown,
                                 {os_error_text(err)}));
  };
  auto names = xattr_names(from, -1);
  if (!names) return std::unexpected(Error::wrap("Failed to read the extended attributes of " + shown, names.error()));
  std::vector<char> value;
  for (const std::string& name : *names) {
    ssize_t n;
    while (true) {
      n = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<size_t>(n) + 1);
      n = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return carried_over(name, errno);
    }
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(n), 0) != 0) return carried_over(name, errno);
  }
  // A default ACL of the directory gives the new file an access ACL the old
  // one may not have had.
  auto present = xattr_names({}, fd);
  if (!present) return std::unexpected(Error::wrap("Failed to read the extended attributes of " + shown, present.error()));
  for (const std::string& name : *present)
    if (std::find(names->begin(), names->end(), name) == names->end())
      if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return carried_over(name, errno);
  return {};
}

void sync_directory(const std::string& dir) {
  int dfd = open_retrying(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Overwrites the regular file `name` (relative to `at`) with `content`
// through its own inode, for a file that cannot be renamed over. Space is
// reserved before the first byte is written; should a write fail anyway, the
// old text is written back. Returns the errno of the failure, and in
// `damaged` whether the file may be left half-written.
int write_in_place(int at, const std::string& name, std::string_view content, ModePolicy policy, bool& damaged) {
  damaged = false;
  int fd = open_retrying(at, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return err;
  }
  SecretString old;
  int err = read_rest(fd, old);
  if (err == 0 && content.size() > old.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    err = errno;
  if (err == 0 && policy == ModePolicy::OwnerOnly && ::fchmod(fd, 0600) != 0) err = errno;
  if (err == 0) {
    if (write_all_at(fd, content, 0) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0) {
      return ::close(fd) == 0 ? 0 : errno;
    }
    err = errno;
    damaged = !(write_all_at(fd, old, 0) && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0 && ::fsync(fd) == 0);
  }
  ::close(fd);
  return err;
}

// The rename over `target` was refused because it is a mount point: the
// flushed temporary becomes ".NAME.in-place", the text is copied over the
// target, and only then the ".in-place" file goes. A failure that leaves the
// target half-written keeps it for the next lock holder to finish.
Result<void> update_in_place(const std::string& tmp, const std::string& target, const std::string& dir,
                             std::string_view content, ModePolicy policy) {
  const std::string pending = hidden_sibling(target, kInPlaceSuffix);
  if (::rename(tmp.c_str(), pending.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  sync_directory(dir);
  bool damaged = false;
  const int err = write_in_place(AT_FDCWD, target, content, policy, damaged);
  if (err != 0 && damaged) return std::unexpected(os_error(err));
  ::unlink(pending.c_str());
  if (err != 0) return std::unexpected(os_error(err));
  return {};
}

// One file of replace_files between its temporary and its rename.
struct Staged {
  std::string target;
  std::string dir;
  std::string tmp;
  int fd = -1;
};

}  // namespace

namespace {

Result<void> check_stat(const std::string& shown, bool exists, const struct stat& st) {
  if (!exists) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (const char* kind = non_regular_kind(st.st_mode)) return fail("Refusing to write " + shown + ": it is " + kind);
  return {};
}

}  // namespace

Result<void> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  sync_directory(dir_of(to));
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  sync_directory(dir_of(path));
  return {};
}

Result<void> check_replaceable(const std::string& path, LinkPolicy links) {
  const std::string target = links == LinkPolicy::Follow ? resolve_links(path) : path;
  struct stat st;
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  return check_stat(path, exists, st);
}

Result<void> replace_files(std::span<const FileReplacement> files) {
  std::vector<Staged> staged;
  staged.reserve(files.size());
  // Until the first rename nothing has changed: every temporary goes.
  auto abandon = [&](Error error) -> Result<void> {
    for (Staged& s : staged) {
      if (s.fd >= 0) ::close(s.fd);
      ::unlink(s.tmp.c_str());
    }
    return std::unexpected(std::move(error));
  };

  for (const FileReplacement& file : files) {
    Staged s;
    s.target = file.links == LinkPolicy::Follow ? resolve_links(file.path) : file.path;
    s.dir = dir_of(s.target);
    s.tmp = hidden_sibling(s.target, ".tmp-XXXXXX");

    // Only a regular file is replaced, and only its mode is carried over: a
    // link left unresolved (a loop, or a client file) or a device in its
    // place is refused.
    struct stat old;
    const bool exists = ::lstat(s.target.c_str(), &old) == 0;
    if (auto ok = check_stat(file.path, exists, old); !ok) return abandon(ok.error());

    s.fd = ::mkostemp(s.tmp.data(), O_CLOEXEC);  // created 0600
    if (s.fd < 0) return abandon(os_error(errno));
    const int fd = s.fd;
    staged.push_back(std::move(s));
    const Staged& current = staged.back();

    if (!write_all(fd, file.content)) return abandon(os_error(errno));
    if (exists && file.policy == ModePolicy::KeepExisting) {
      // Keeping the owner needs privilege; an unprivileged run keeps its own.
      if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
          ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return abandon(os_error(errno));
      if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon(os_error(errno));
      if (auto copied = copy_xattrs(current.target, fd, file.path); !copied) return abandon(copied.error());
    }
    // Starts the write-back, so the flushes below overlap instead of each
    // waiting for its own (only a hint; fsync is what counts).
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (Staged& s : staged)
    if (::fsync(s.fd) != 0) return abandon(os_error(errno));
  for (Staged& s : staged) {
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) return abandon(os_error(errno));
  }

  for (size_t i = 0; i < staged.size(); ++i) {
    const Staged& s = staged[i];
    if (::rename(s.tmp.c_str(), s.target.c_str()) == 0) continue;
    const int err = errno;
    Result<void> done = std::unexpected(os_error(err));
    // A file bind-mounted on its own cannot be renamed over, only written.
    if (err == EBUSY || err == EXDEV) done = update_in_place(s.tmp, s.target, s.dir, files[i].content, files[i].policy);
    if (!done) {
      for (size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].tmp.c_str());
      return done;
    }
  }
  // Make the renames themselves durable, one flush per directory; the data
  // is already on disk either way.
  std::vector<std::string> synced;
  for (const Staged& s : staged) {
    if (std::find(synced.begin(), synced.end(), s.dir) != synced.end()) continue;
    synced.push_back(s.dir);
    sync_directory(s.dir);
  }
  return {};
}

namespace {

// A temporary of replace_file: "." + a name ending in ".toml" + ".tmp-XXXXXX".
bool is_replacement_temporary(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp-";
  constexpr size_t kSuffix = 6;
  if (name.size() < 1 + 5 + kTmp.size() + kSuffix || name.front() != '.') return false;
  std::string_view stem = name.substr(0, name.size() - kSuffix);
  if (!stem.ends_with(kTmp)) return false;
  return stem.substr(0, stem.size() - kTmp.size()).ends_with(".toml");
}

// ".NAME.in-place", kept by update_in_place until its copy is complete.
bool is_in_place_copy(std::string_view name) {
  if (name.size() < 1 + 5 + kInPlaceSuffix.size() || name.front() != '.' || !name.ends_with(kInPlaceSuffix))
    return false;
  return name.substr(0, name.size() - kInPlaceSuffix.size()).ends_with(".toml");
}

// What a run killed while it held the lock may have left in the directory.
struct Leftovers {
  std::vector<std::string> in_place_copies;
  std::vector<std::string> temporaries;
};

// One scan of the directory at `dir_fd` (every run that takes the lock
// pays for it).
Leftovers leftovers_in(int dir_fd) {
  Leftovers found;
  int fd = ::dup(dir_fd);
  if (fd < 0) return found;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return found;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (is_in_place_copy(entry->d_name)) found.in_place_copies.emplace_back(entry->d_name);
    if (is_replacement_temporary(entry->d_name)) found.temporaries.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return found;
}

// Run while holding the lock: an in-place update that a killed run left is
// finished first, so the file it was writing is whole again before anyone
// reads it for a new change.
Result<void> finish_in_place_updates(int dir_fd, const std::string& dir, const std::vector<std::string>& copies) {
  for (const std::string& pending : copies) {
    const std::string target = pending.substr(1, pending.size() - 1 - kInPlaceSuffix.size());
    const std::string shown = dir == "." ? target : dir + "/" + target;
    auto failed = [&](int err) {
      return std::unexpected(Error("Failed to finish the interrupted update of " + shown, {os_error_text(err)}));
    };
    int fd = open_retrying(dir_fd, pending.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    SecretString content;
    int err = read_rest(fd, content);
    ::close(fd);
    bool damaged = false;
    if (err == 0) err = write_in_place(dir_fd, target, content, ModePolicy::KeepExisting, damaged);
    // The target went away meanwhile: the copy is the newest text there is.
    if (err == ENOENT && ::renameat(dir_fd, pending.c_str(), dir_fd, target.c_str()) == 0) err = 0;
    if (err != 0) return failed(err);
    ::unlinkat(dir_fd, pending.c_str(), 0);
    ::fsync(dir_fd);
  }
  return {};
}

// Run while holding the lock: every writer takes it, so a temporary still
// present was left by a run that was killed, and nothing else will remove it.
void remove_stale_temporaries(int dir_fd, const std::vector<std::string>& temporaries) {
  for (const std::string& name : temporaries) ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

Result<DirectoryLock> DirectoryLock::acquire(const std::string& path) {
  const std::string dir = dir_of(resolve_links(path));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  const Leftovers left = leftovers_in(fd);
  if (auto finished = finish_in_place_updates(fd, dir, left.in_place_copies); !finished) {
    ::close(fd);
    return std::unexpected(finished.error());
  }
  remove_stale_temporaries(fd, left.temporaries);
  return DirectoryLock(fd);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
