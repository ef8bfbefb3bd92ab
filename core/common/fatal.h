#pragma once

#include <string_view>

namespace corvane {

// An unrecoverable condition: the message goes to standard error and the
// process exits with status 101 at once, before anything else is printed or
// written.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace corvane
