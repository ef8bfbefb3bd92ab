#include "core/common/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvane {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Straight to the descriptor: nothing buffered for stdout may follow.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace corvane
