// Everything meant for the user goes through here to standard output.
#pragma once

#include <string_view>

namespace corvane {

// Writes `text` and a line feed in one call, without copying the text. A
// failed write (a closed pipe, a full disk) stops the process with a message
// naming the error.
void print_line(std::string_view text);

}  // namespace corvane
