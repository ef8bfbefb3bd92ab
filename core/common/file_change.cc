#include "core/common/file_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/common/escape.h"
#include "core/common/file_util.h"
#include "core/common/os_error.h"
#include "core/common/write_all.h"

namespace corvane {

namespace {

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
    return std::unexpected(Error("Failed to carry over the extended attribute " + escaped(name, EscapeStyle::Display) +
                                     " of " + escaped(shown, EscapeStyle::Display),
                                 {os_error_text(err)}));
  };
  auto names = xattr_names(from, -1);
  if (!names) return std::unexpected(Error::wrap("Failed to read the extended attributes of " + escaped(shown, EscapeStyle::Display), names.error()));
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
  if (!present) return std::unexpected(Error::wrap("Failed to read the extended attributes of " + escaped(shown, EscapeStyle::Display),
                                       present.error()));
  for (const std::string& name : *present)
    if (std::find(names->begin(), names->end(), name) == names->end())
      if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return carried_over(name, errno);
  return {};
}

Result<void> check_stat(const std::string& shown, bool exists, const struct stat& st) {
  if (!exists) return {};
  if (S_ISDIR(st.st_mode)) return fail("Refusing to write " + escaped(shown, EscapeStyle::Display) + ": it is a directory");
  if (const char* kind = non_regular_kind(st.st_mode))
    return fail("Refusing to write " + escaped(shown, EscapeStyle::Display) + ": it is " + kind);
  return {};
}

// One file of replace_files between its temporary and its rename.
struct Staged {
  std::string target;
  std::string dir;
  std::string tmp;
  UniqueFd fd;
};

}  // namespace

Result<void> check_replaceable(const std::string& path, LinkPolicy links) {
  const std::string target = links == LinkPolicy::Follow ? resolve_links(path) : path;
  struct stat st;
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  return check_stat(path, exists, st);
}

Result<void> replace_file(const std::string& path, std::string_view content, ModePolicy policy) {
  const FileReplacement one{path, content, policy};
  return replace_files({&one, 1});
}

Result<void> replace_files(std::span<const FileReplacement> files) {
  std::vector<Staged> staged;
  staged.reserve(files.size());
  // Until the first rename nothing has changed: every temporary goes.
  auto abandon = [&](Error error) -> Result<void> {
    for (Staged& s : staged) {
      s.fd.reset();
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

    s.fd = UniqueFd(::mkostemp(s.tmp.data(), O_CLOEXEC));  // created 0600
    if (!s.fd) return abandon(os_error(errno));
    const int fd = s.fd.get();
    staged.push_back(std::move(s));
    const Staged& current = staged.back();

    if (auto written = write_all(fd, file.content); !written) return abandon(written.error());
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
    if (::fsync(s.fd.get()) != 0) return abandon(os_error(errno));
  for (Staged& s : staged)
    if (s.fd.close() != 0) return abandon(os_error(errno));

  for (size_t i = 0; i < staged.size(); ++i) {
    const Staged& s = staged[i];
    if (::rename(s.tmp.c_str(), s.target.c_str()) == 0) continue;
    const int err = errno;
    ::unlink(s.tmp.c_str());
    // A file bind-mounted on its own cannot be renamed over, only written.
    Result<void> done = std::unexpected(os_error(err));
    if (err == EBUSY || err == EXDEV) done = update_in_place(s.target, files[i].content, files[i].policy);
    if (!done) {
      for (size_t j = i + 1; j < staged.size(); ++j) ::unlink(staged[j].tmp.c_str());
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

// Links the unnamed file `fd` at `path`, or over a file already there
// through a hidden name; the error is the OS description.
Result<void> link_into_place(int fd, const std::string& path) {
  const std::string from = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno != EEXIST) return std::unexpected(os_error(errno));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = hidden_sibling(path, ".tmp-XXXXXX");
    // A name mkstemp would choose, taken by the link itself.
    UniqueFd probe(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!probe) return std::unexpected(os_error(errno));
    probe.reset();
    ::unlink(tmp.c_str());
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return std::unexpected(os_error(EEXIST));
}

}  // namespace

Result<void> write_private_file(const std::string& path, std::string_view content) {
  if (auto ok = check_replaceable(path, LinkPolicy::Refuse); !ok) return ok;
  UniqueFd fd(::open(dir_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  // A file system without unnamed files, or no /proc to link one through.
  const bool unnamed = static_cast<bool>(fd) && ::access("/proc/self/fd", X_OK) == 0;
  if (!unnamed) {
    const FileReplacement file{path, content, ModePolicy::OwnerOnly, LinkPolicy::Refuse};
    return replace_files({&file, 1});
  }
  if (auto written = write_all(fd.get(), content); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
  if (auto linked = link_into_place(fd.get(), path); !linked) return linked;
  sync_directory(dir_of(path));
  return {};
}

Result<std::string> write_private_file_anew(const std::function<std::string(int)>& name_for,
                                            std::string_view content) {
  const std::string first = name_for(1);
  UniqueFd fd(::open(dir_of(first).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  const bool unnamed = static_cast<bool>(fd) && ::access("/proc/self/fd", X_OK) == 0;
  std::string tmp;
  if (!unnamed) {
    // A temporary a kill may leave, hidden and named for the first name.
    tmp = hidden_sibling(first, ".tmp-XXXXXX");
    fd = UniqueFd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
  }
  const std::string from = unnamed ? "/proc/self/fd/" + std::to_string(fd.get()) : tmp;
  auto linked_at = [&]() -> Result<std::string> {
    if (auto written = write_all(fd.get(), content); !written) return std::unexpected(written.error());
    if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
    for (int n = 1; n < 10000; ++n) {
      const std::string name = n == 1 ? first : name_for(n);
      if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), unnamed ? AT_SYMLINK_FOLLOW : 0) == 0) {
        sync_directory(dir_of(name));
        return name;
      }
      if (errno != EEXIST) return std::unexpected(os_error(errno));
    }
    return std::unexpected(os_error(EEXIST));
  };
  auto name = linked_at();
  if (!tmp.empty()) ::unlink(tmp.c_str());
  return name;
}

std::string staged_name(const std::string& path) { return hidden_sibling(path, ".staged"); }
std::string removal_name(const std::string& path) { return hidden_sibling(path, ".remove"); }
std::string unsettled_name(const std::string& path) { return hidden_sibling(path, ".unsettled"); }

Result<void> write_new_file(const std::string& path, std::string_view content, const std::string& temporary_of) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0)
    if (auto ok = check_stat(path, true, st); !ok) return ok;
  // Written under a temporary name and renamed once flushed, so that `path`
  // never holds part of the text, not even after a kill; the temporary a
  // kill leaves is swept under the directory lock.
  std::string tmp = hidden_sibling(temporary_of, ".tmp-XXXXXX");
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // created 0600
  if (!fd) return std::unexpected(os_error(errno));
  Result<void> done = write_all(fd.get(), content);
  if (done && (::fsync(fd.get()) != 0 || fd.close() != 0 || ::rename(tmp.c_str(), path.c_str()) != 0))
    done = std::unexpected(os_error(errno));
  if (!done) ::unlink(tmp.c_str());
  return done;
}

Result<void> install_staged_file(const std::string& staged, const std::string& target) {
  if (::rename(staged.c_str(), target.c_str()) == 0) {
    sync_directory(dir_of(target));
    return {};
  }
  const int err = errno;
  if (err != EBUSY && err != EXDEV) return std::unexpected(os_error(err));
  auto text = read_file_text(staged, LinkPolicy::Refuse);
  if (!text) return std::unexpected(text.error());
  if (auto done = update_in_place(target, *text, ModePolicy::OwnerOnly); !done) return done;
  return remove_file(staged);
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  sync_directory(dir_of(path));
  return {};
}

}  // namespace corvane
