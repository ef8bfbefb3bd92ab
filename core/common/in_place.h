// Updating a file that cannot be renamed over (a file bind-mounted on its
// own, as a container gets it): its text is written through its own inode.
//
// Before the first byte is written, a record ".NAME.in-place" beside it
// holds the new text and the old one, flushed. A run killed during the copy
// leaves the record, and the next holder of the directory lock completes
// the copy, but only while the file still holds the old text, the new one,
// or a mix the copy can have left; a file changed by hand since is left
// alone and writers are refused until the operator resolves it. Readers
// that take no lock read the new text while such an update is pending.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/file_read.h"
#include "core/common/secret.h"

namespace corvane {

enum class ModePolicy {
  // A new file gets 0600; a replaced file keeps its mode and owner.
  KeepExisting,
  // The file is 0600 whatever it was before (it holds a private key).
  OwnerOnly,
};

constexpr std::string_view kInPlaceSuffix = ".in-place";

// Whether `current` is what overwriting `old_text` from its start with
// `new_text` and then truncating it can leave at any moment.
bool is_interrupted_copy(std::string_view current, std::string_view old_text, std::string_view new_text);

// Writes `content` over the regular file `target` in place, the record
// first. Space is reserved before the first byte; should a write fail
// anyway, the old text is written back. The error is the OS description.
Result<void> update_in_place(const std::string& target, std::string_view content, ModePolicy policy);

// Under the directory lock: completes or discards the record `record` (a
// name in the directory `dir_fd`, which `dir` names in messages), or
// refuses when its file was changed since.
Result<void> finish_in_place_update(int dir_fd, const std::string& dir, const std::string& record);

// Whether finish_in_place_update would complete or discard the record (no
// error), or refuse it (its error); writes nothing.
Result<void> check_in_place_update(int dir_fd, const std::string& dir, const std::string& record);

// What a reader without the lock sees at `path`: its text, or the new text
// of an in-place update in progress or interrupted there.
Result<SecretString> read_current_text(const std::string& path, LinkPolicy links = LinkPolicy::Follow);

}  // namespace corvane
