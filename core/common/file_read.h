// Whole-file reads.
#pragma once

#include <string>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// Whether a path whose last component is a symbolic link is followed.
enum class LinkPolicy {
  Follow,
  // The path must name the file itself (a client file: a link there could
  // send its private key anywhere, or its text over another file).
  Refuse,
};

// Reads a whole regular file; the error is the OS description, or
// "stream did not contain valid UTF-8" for text that is not UTF-8. Every file
// read this way may hold a key or a mantra, so the text wipes itself. Anything
// else at the path (a FIFO that would block, a device that never ends, a
// socket, a link under LinkPolicy::Refuse) is refused before a byte is read;
// a directory fails as the read fails on it.
Result<SecretString> read_file_text(const std::string& path, LinkPolicy links = LinkPolicy::Follow);

// Reads whatever the path names until its end: a regular file, a FIFO, a
// process substitution, a terminal. For inputs the operator names on the
// command line.
Result<SecretString> read_stream_text(const std::string& path);

// The path a chain of symbolic links at `path` ends in (`path` itself when
// it is not a link); the end need not exist.
std::string resolve_links(const std::string& path);

}  // namespace corvane
