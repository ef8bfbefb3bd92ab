/*
 * Reads whole files into self-wiping text and follows chains of symbolic links. Both readers open
 * a descriptor and hand it to one helper, which reads to the end, closes it and checks for UTF-8;
 * they differ in what they accept, since only read_file_text checks the file type, before and
 * after opening.
 */
#include "core/common/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/file_util.h"
#include "core/common/text.h"

namespace corvane {

namespace {

// The size is only a hint that spares regrowth: a pipe, or a file reporting size 0, is still read
// to its end.
Result<SecretString> read_open_file(UniqueFd fd) {
  SecretString text;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  auto read = read_rest(fd.get(), text);
  fd.reset();
  if (!read) return std::unexpected(read.error());
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<SecretString> read_file_text(const std::string& path, LinkPolicy links) {
  // Looked at before it is opened, so a device is never opened at all; the
  // descriptor is checked again below, which closes the race.
  struct stat st;
  const int found = links == LinkPolicy::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  // A failed lookup is not reported here; the open below fails in turn and supplies the error.
  if (found == 0)
    if (const char* kind = non_regular_kind(st.st_mode)) return std::unexpected(not_regular(kind));
  // Non-blocking, so a FIFO swapped in meanwhile cannot hold the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
  UniqueFd fd = open_at(AT_FDCWD, path.c_str(), flags);
  if (!fd) {
    // O_NOFOLLOW turns a link at the last component into ELOOP; under Follow the same code means a
    // real loop and stays an OS error.
    if (errno == ELOOP && links == LinkPolicy::Refuse) return std::unexpected(not_regular("a symbolic link"));
    return std::unexpected(os_error(errno));
  }
  if (::fstat(fd.get(), &st) == 0)
    if (const char* kind = non_regular_kind(st.st_mode)) return std::unexpected(not_regular(kind));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return read_open_file(std::move(fd));
}

Result<SecretString> read_stream_text(const std::string& path) {
  UniqueFd fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(os_error(errno));
  return read_open_file(std::move(fd));
}

std::string resolve_links(const std::string& path) {
  std::string current = path;
  // The bound ends a loop of links; the path returned is then still a link, which replace_files
  // refuses.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems report size 0 for a link, hence the fallback of 4096.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's directory: "conf/a" pointing to "../b" becomes
    // "conf/../b".
    if (!target.empty() && target.front() != '/' && current.find('/') != std::string::npos)
      target = dir_of(current) + "/" + target;
    current = target;
  }
  return current;
}

}  // namespace corvane
