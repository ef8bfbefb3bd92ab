#include "corvane-ctl/mantra.h"

#include <unistd.h>

#include <cerrno>

#include "core/common/escape.h"
#include "core/common/file_read.h"
#include "core/common/os_error.h"
#include "core/common/text.h"

namespace corvane {

namespace {

// Byte by byte, so nothing after the first line feed is taken from the
// stream: whatever follows stays there for the next reader.
Result<SecretString> read_stdin_line() {
  SecretString line;
  while (true) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) break;  // a closed standard input reads as empty
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    line += c;
    if (c == '\n') break;
  }
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return line;
}

}  // namespace

Result<SecretString> read_mantra(const std::string& path) {
  Result<SecretString> raw;
  if (path == "-") {
    raw = read_stdin_line();
  } else {
    raw = read_stream_text(path);
    if (!raw)
      return std::unexpected(
          Error::wrap("Failed to read mantra from " + escaped(path, EscapeStyle::Display), raw.error()));
  }
  if (!raw) return raw;
  SecretString mantra(trim_white_space(*raw));
  if (mantra.empty()) return fail("Mantra cannot be empty.");
  return mantra;
}

}  // namespace corvane
