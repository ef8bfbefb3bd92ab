/*
 * Both entry points pass one system call as a lambda to a shared loop, which does the retrying and
 * counts the bytes done.
 */
#include "core/common/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "core/common/file_util.h"

namespace corvane {

namespace {

// Calls `write(rest, written so far)` until nothing is left.
template <class Write>
Result<void> write_loop(std::string_view data, Write write) {
  off_t done = 0;
  while (!data.empty()) {
    ssize_t n = write(data, done);
    if (n < 0) {
      // Nothing went out, so the same rest is tried again with `done` unchanged.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    done += n;
  }
  return {};
}

}  // namespace

Result<void> write_all(int fd, std::string_view data) {
  return write_loop(data, [fd](std::string_view rest, off_t) { return ::write(fd, rest.data(), rest.size()); });
}

Result<void> write_all_at(int fd, std::string_view data, off_t offset) {
  // At offset 4 with 2 bytes already done, the next call starts at byte 6.
  return write_loop(data, [fd, offset](std::string_view rest, off_t done) {
    return ::pwrite(fd, rest.data(), rest.size(), offset + done);
  });
}

}  // namespace corvane
