// Where a mantra enters the program: a file, or one line of standard input.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// "-" reads the first line of standard input (a closed standard input reads
// as empty); any other text is a file path. The result has no White_Space at
// either end and is never empty. Errors: "Failed to read mantra from {path}"
// over the I/O cause, for a file; the I/O error alone, or "stream did not
// contain valid UTF-8", for standard input; "Mantra cannot be empty.".
Result<SecretString> read_mantra(const std::string& path);

}  // namespace corvane
