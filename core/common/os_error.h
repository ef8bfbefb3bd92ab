// The operating system's description of an error number, as every message
// of the program shows it.
#pragma once

#include <string>

namespace corvane {

// As "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace corvane
