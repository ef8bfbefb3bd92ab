#include "core/common/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "core/common/write_all.h"

namespace corvane {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Straight to the descriptor: nothing buffered for stdout may follow.
  write_all(STDERR_FILENO, line);
  std::_Exit(101);
}

namespace {

// Allocates nothing: it runs when memory has run out.
[[noreturn]] void stop_out_of_memory() {
  write_all(STDERR_FILENO, "Out of memory\n");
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
