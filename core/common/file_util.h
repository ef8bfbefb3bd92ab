// Path and descriptor helpers shared by the reads, the lock and the change
// protocol.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/common/unique_fd.h"

namespace corvane {

// The directory part of `path` ("." for a bare name).
std::string dir_of(const std::string& path);

// The last component of `path`.
std::string base_name(const std::string& path);

// A sibling of `path` named "." + its last component + `suffix`.
std::string hidden_sibling(const std::string& path, std::string_view suffix);

// openat(2), again after EINTR.
UniqueFd open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);

// What a file that is neither regular nor a directory is ("a FIFO"), or
// nullptr.
const char* non_regular_kind(mode_t mode);

// "it is a FIFO, not a regular file".
Error not_regular(const char* kind);

// The OS description of errno value `errnum` as an Error.
Error os_error(int errnum);

// Appends everything left to read from `fd`; the error is the OS
// description. The read buffer is wiped: file text may be a private key.
Result<void> read_rest(int fd, SecretString& text);

// Makes renames and removals in `dir` last; failures are ignored (the data
// itself is already flushed).
void sync_directory(const std::string& dir);

}  // namespace corvane
