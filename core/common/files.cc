#include "core/common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common/text.h"

namespace corvane {

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

namespace {

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<SecretString> read_file_text(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
  SecretString text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  size_t used = 0;
  Result<SecretString> result;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(os_error(errno));
      break;
    }
    if (n == 0) {
      result = std::move(text);
      break;
    }
    used = std::max(used, static_cast<size_t>(n));
    text.append(std::string_view(buf, static_cast<size_t>(n)));
  }
  secure_wipe(buf, used);
  ::close(fd);
  if (result && !is_valid_utf8(*result)) return fail("stream did not contain valid UTF-8");
  return result;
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

// One file of replace_files between its temporary and its rename.
struct Staged {
  std::string target;
  std::string dir;
  std::string tmp;
  int fd = -1;
};

}  // namespace

Result<void> replace_files(std::span<const FileReplacement> files) {
  std::vector<Staged> staged;
  staged.reserve(files.size());
  // Until the first rename nothing has changed: every temporary goes.
  auto abandon = [&](int err) -> Result<void> {
    for (Staged& s : staged) {
      if (s.fd >= 0) ::close(s.fd);
      ::unlink(s.tmp.c_str());
    }
    return std::unexpected(os_error(err));
  };

  for (const FileReplacement& file : files) {
    Staged s;
    s.target = resolve_links(file.path);
    s.dir = dir_of(s.target);
    const size_t slash = s.target.rfind('/');
    const std::string base = slash == std::string::npos ? s.target : s.target.substr(slash + 1);

    struct stat old;
    const bool exists = ::stat(s.target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return abandon(EISDIR);

    s.tmp = (s.dir == "." && slash == std::string::npos ? "" : s.dir + "/") + "." + base + ".tmp-XXXXXX";
    s.fd = ::mkostemp(s.tmp.data(), O_CLOEXEC);  // created 0600
    if (s.fd < 0) return abandon(errno);
    const int fd = s.fd;
    staged.push_back(std::move(s));

    if (!write_all(fd, file.content)) return abandon(errno);
    if (exists && file.policy == ModePolicy::KeepExisting) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
      // Keeping the owner needs privilege; an unprivileged run keeps its own.
      if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
          ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return abandon(errno);
    }
    // Starts the write-back, so the flushes below overlap instead of each
    // waiting for its own (only a hint; fsync is what counts).
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (Staged& s : staged)
    if (::fsync(s.fd) != 0) return abandon(errno);
  for (Staged& s : staged) {
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) return abandon(errno);
  }

  for (size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].tmp.c_str(), staged[i].target.c_str()) != 0) {
      const int err = errno;
      for (size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].tmp.c_str());
      return std::unexpected(os_error(err));
    }
  }
  // Make the renames themselves durable, one flush per directory; the data
  // is already on disk either way.
  std::vector<std::string> synced;
  for (const Staged& s : staged) {
    if (std::find(synced.begin(), synced.end(), s.dir) != synced.end()) continue;
    synced.push_back(s.dir);
    int dfd = ::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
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

// Run while holding the lock: every writer takes it, so a temporary still
// present was left by a run that was killed, and nothing else will remove it.
void remove_stale_temporaries(int dir_fd) {
  int fd = ::dup(dir_fd);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (is_replacement_temporary(entry->d_name)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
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
  remove_stale_temporaries(fd);
  return DirectoryLock(fd);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
