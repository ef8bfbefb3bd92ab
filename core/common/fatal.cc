#include "core/common/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include <cerrno>

namespace corvane {

namespace {

// Writes what it can and allocates nothing, whatever happens: it runs when
// memory has run out, and the process stops right after.
void write_to_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void fatal_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Straight to the descriptor: nothing buffered for stdout may follow.
  write_to_standard_error(line);
  std::_Exit(101);
}

namespace {

// Allocates nothing: it runs when memory has run out.
[[noreturn]] void stop_out_of_memory() {
  write_to_standard_error("Out of memory\n");
  std::_Exit(101);
}

[[noreturn]] void stop_on_uncaught() {
  try {
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    stop_out_of_memory();
  } catch (const std::exception& e) {
    fatal_stop(std::string("Unexpected failure: ") + e.what());
  } catch (...) {
  }
  fatal_stop("Unexpected failure");
}

}  // namespace

void install_fatal_stop_handlers() {
  std::set_new_handler(stop_out_of_memory);
  std::set_terminate(stop_on_uncaught);
}

}  // namespace corvane
