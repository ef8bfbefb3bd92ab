#include "corvane-ctl/console.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/common/fatal.h"
#include "core/common/os_error.h"
#include "core/common/file_read.h"

namespace corvane {

namespace {

int line_fd = STDOUT_FILENO;

}  // namespace

LinesToStandardError::LinesToStandardError() : previous_(line_fd) { line_fd = STDERR_FILENO; }
LinesToStandardError::~LinesToStandardError() { line_fd = previous_; }

void print_line(std::string_view text) {
  // Written from the caller's text and a line feed, without a copy: a line
  // may carry a private seed, and a copy here would outlive its wipe.
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&line_feed, 1}};
  iovec* rest = parts;
  int count = 2;
  while (count > 0) {
    ssize_t n = ::writev(line_fd, rest, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal_stop(std::string("failed printing to ") + (line_fd == STDOUT_FILENO ? "stdout: " : "stderr: ") +
                 os_error_text(errno));
    }
    auto written = static_cast<size_t>(n);
    while (count > 0 && written >= rest->iov_len) {
      written -= rest->iov_len;
      ++rest;
      --count;
    }
    if (count > 0) {
      rest->iov_base = static_cast<char*>(rest->iov_base) + written;
      rest->iov_len -= written;
    }
  }
}

}  // namespace corvane
