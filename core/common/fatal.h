#pragma once

#include <string_view>

namespace corvane {

// An unrecoverable condition: the message goes to standard error and the
// process exits with status 101 at once, before anything else is printed or
// written.
[[noreturn]] void fatal_stop(std::string_view message);

// Makes running out of memory anywhere (and any exception nothing caught) a
// fatal stop with status 101 instead of an abort with a core dump. Nothing
// is half-written: files are only ever replaced by a rename of a complete
// temporary.
void install_fatal_stop_handlers();

}  // namespace corvane
