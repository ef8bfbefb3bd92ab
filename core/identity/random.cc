/*
 * Fills a buffer from getrandom, looping because a call may be interrupted by a signal or return
 * fewer bytes than asked; an empty buffer makes no call.
 */
#include "core/identity/random.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "core/common/fatal.h"
#include "core/common/os_error.h"

namespace corvane {

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal_stop("The operating system's random source failed: " + os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace corvane
