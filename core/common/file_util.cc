/*
 * Splits paths as plain text and wraps descriptor calls so that a signal does not surface as a
 * failed open or read. open_at leaves its failure in errno for the caller, while read_rest turns
 * it into an Error.
 */
#include "core/common/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/common/os_error.h"

namespace corvane {

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the cut below would give an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hidden_sibling(const std::string& path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  // For "a/b" and ".x", base is 2 and the result "a/.b.x".
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + std::string(suffix);
}

UniqueFd open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dir_fd, path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

const char* non_regular_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    // Directories land here too, so nullptr alone does not mean a regular file.
    default: return nullptr;
  }
}

Error not_regular(const char* kind) { return Error(std::string("it is ") + kind + ", not a regular file"); }

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

Result<void> read_rest(int fd, SecretString& text) {
  char buf[16384];
  size_t used = 0;
  int err = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved now, because the wipe after the loop may change errno.
      err = errno;
      break;
    }
    if (n == 0) break;
    // Each read starts at the front of buf, so the longest one bounds the wipe: 16384 then 100
    // bytes gives 16384.
    used = std::max(used, static_cast<size_t>(n));
    text.append(std::string_view(buf, static_cast<size_t>(n)));
  }
  secure_wipe(buf, used);
  if (err != 0) return std::unexpected(os_error(err));
  return {};
}

void sync_directory(const std::string& dir) {
  if (UniqueFd dfd = open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) ::fsync(dfd.get());
}

}  // namespace corvane
