#include "corvane-ctl/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/common/fatal.h"
#include "core/common/os_error.h"
#include "core/common/write_all.h"

namespace corvane {

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  if (!write_all(STDOUT_FILENO, line)) fatal_stop("failed printing to stdout: " + os_error_text(errno));
}

}  // namespace corvane
