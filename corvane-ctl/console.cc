#include "corvane-ctl/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/common/fatal.h"
#include "core/common/files.h"

namespace corvane {

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal_stop("failed printing to stdout: " + os_error_text(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace corvane
